// A byte string on the engine's heap, NUL-terminated, that may also hold NUL
// bytes of its own (Length() counts them).
#pragma once

#include <cstddef>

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
    // The buffer grows by doubling, but never beyond `maxCapacity` bytes
    // where what it holds fits in that.
    int Append(const char* data, std::size_t length, std::size_t maxCapacity = 0);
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
