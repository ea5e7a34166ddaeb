// The options file "options.hpx": five lines, read at the start of every
// update, never written. Values are whole lines of any length, without their
// line end; in lines 3 to 5 the cent sign stands for a line feed (the byte
// 0xA2, or C2 A2 in a UTF-8 site). There is
// no comment syntax, quoting or trimming, and nothing after line five counts.
#pragma once

#include <cstddef>

inline constexpr const char kOptionsFile[] = "options.hpx";
inline constexpr unsigned char kLineFeedMarker = 0xA2;

// A byte string on the engine's heap, NUL-terminated, that may also hold NUL
// bytes of its own (Length() counts them).
class OptionValue {
  public:
    OptionValue() = default;
    ~OptionValue();
    OptionValue(const OptionValue&) = delete;
    OptionValue& operator=(const OptionValue&) = delete;

    const char* Text() const { return bytes_ ? bytes_ : ""; }
    std::size_t Length() const { return length_; }
    void Clear();
    // Gives the value's memory back; it is then empty.
    void Release();
    // Gives 0, or 1 when no memory could be had (the value is unchanged).
    int Append(const char* data, std::size_t length);
    void DropLast() { bytes_[--length_] = '\0'; }
    // Keeps the first `length` bytes; `length` must not exceed Length().
    void Truncate(std::size_t length) {
        length_ = length;
        if (bytes_) bytes_[length_] = '\0';
    }
    char* Data() { return bytes_; }

  private:
    char* bytes_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

struct Options {
    OptionValue pagePath;
    OptionValue paragraphBreak;
    OptionValue beforeHeadline;
    OptionValue afterHeadline;
    OptionValue afterEntry;
};

extern Options options;

// Reads the five values and empties the line list. Gives 0, or 1 after an
// error box. While a run holds them, no other copy of the program can update
// the same site: the open options file carries the site lock.
int ReadOptions();

// Gives up the site lock taken by ReadOptions.
void ReleaseSiteLock();
