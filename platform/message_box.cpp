/*
 * Sends each request to the one presenter held here, and without one prints the request and gives
 * the answer its type defaults to.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace {
MessageBoxPresenter g_presenter = nullptr;
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    MessageBoxPresenter previous = g_presenter;
    g_presenter = presenter;
    return previous;
}

int DefaultAnswer(UINT type) {
    if ((type & MB_TYPEMASK) == MB_YESNO) {
        return (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
    }
    return IDOK;
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    // Null texts become empty strings, so a presenter needs no check.
    const MessageBoxRequest request{owner, text ? text : "", caption ? caption : "", type};
    if (g_presenter != nullptr) {
        return g_presenter(request);
    }
    std::fprintf(stderr, "%s: %s\n", request.caption, request.text);
    return DefaultAnswer(type);
}
