// The engine's failures, as values. A step that fails gives the message of
// its box; the run lets go of everything it holds and only then shows the
// one box, so that nothing of a failed run waits on a person: no lock, no
// open file, no temporary file.
//
// The box has no owner window, the caption "Error!", a stop icon and one
// OK button. It is shown through a presenter that the program installs (the
// user interface turns the text into a box on screen); without one, the box
// is written to standard error as "Error!: text".
#pragma once

#include <cstddef>

#include "engine/text_encoding.h"

// A failure: the message of its box, where "%s" stands for the page path.
struct RunError {
    const char* message = nullptr;  // nullptr: no failure
    explicit operator bool() const { return message != nullptr; }
};

inline constexpr RunError kNoError{};

inline constexpr const char kErrorCaption[] = "Error!";
// The box's buttons and icon, as MessageBox types count them: OK, stop.
inline constexpr unsigned kErrorBoxType = 0x10;

// What a presenter is asked to show. The text is in the site's `encoding`,
// since it may quote the page path as options.hpx has it.
struct ErrorBoxRequest {
    const char* caption;
    const char* text;
    PageEncoding encoding;
};

using ErrorBoxPresenter = void (*)(const ErrorBoxRequest& request);

// Installs the presenter and returns the previous one (nullptr for none).
ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter presenter);

// Shows the box of `error`, its "%s" replaced by `length` bytes of `value`
// (cut in the middle where longer than a box should show), and waits until
// it is dismissed.
void ShowErrorBox(RunError error, const char* value, std::size_t length, PageEncoding encoding);
