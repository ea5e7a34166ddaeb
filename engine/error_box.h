// The engine's failures, as values. A step that fails gives the message of
// its box; the run lets go of everything it holds and only then shows the
// one box, so that nothing of a failed run waits on a person: no lock, no
// open file, no temporary file.
//
// The box has no owner window, the caption "Error!", a stop icon and one
// OK button. It is shown through a presenter that the program installs (the
// user interface turns the text into a box on screen); without one, the box
// is written to standard error as "Error!: text", and its cause, if any, on
// the next line as "Why: cause".
#pragma once

#include <cstddef>

#include "engine/text_encoding.h"

// What the failed call was about to do: its cause reads differently.
enum class Access : unsigned char { Read, Write };

// A failure: the message of its box, where "%s" stands for the page path,
// and the cause that the system gave for it, if any. The box shows the
// message as its first line and the cause, in the user's words, below it.
struct RunError {
    const char* message = nullptr;  // nullptr: no failure
    int error = 0;                  // errno of the failed call; 0: no system cause
    unsigned long code = 0;         // Windows: the system's own error code behind it, or 0
    Access access = Access::Read;
    explicit operator bool() const { return message != nullptr; }
};

inline constexpr RunError kNoError{};

// `failure` with the cause of the file call that failed with `error`.
RunError Because(RunError failure, Access access, int error);

// The cause line of `failure` as UTF-8: the folder does not exist, you may
// not write there, the disk is full, the name is not allowed, the file is
// in use, or else the system's own message. nullptr without a system cause.
// The text stays valid until the next call.
const char* CauseLine(const RunError& failure);

inline constexpr const char kErrorCaption[] = "Error!";
// The box's buttons and icon, as MessageBox types count them: OK, stop.
inline constexpr unsigned kErrorBoxType = 0x10;

// What a presenter is asked to show. The text is in the site's `encoding`,
// since it may quote the page path as options.hpx has it; the cause, the
// box's second line, is UTF-8 (nullptr: none).
struct ErrorBoxRequest {
    const char* caption;
    const char* text;
    PageEncoding encoding;
    const char* cause;
};

using ErrorBoxPresenter = void (*)(const ErrorBoxRequest& request);

// Installs the presenter and returns the previous one (nullptr for none).
ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter presenter);

// Shows the box of `error`, its "%s" replaced by `length` bytes of `value`
// (cut in the middle where longer than a box should show), and waits until
// it is dismissed.
void ShowErrorBox(RunError error, const char* value, std::size_t length, PageEncoding encoding);
