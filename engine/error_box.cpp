#include "engine/error_box.h"

#include <algorithm>
#include <cstring>

#include "engine/allocation.h"
#include "engine/run_files.h"
#include "platform/message_box.h"

namespace {
constexpr const char kErrorCaption[] = "Error!";
}  // namespace

void ShowErrorBox(const char* text) {
    LetGoOfRun();
    MessageBox(nullptr, text, kErrorCaption, MB_OK | MB_ICONSTOP);
}

void ShowErrorBox(const char* format, const char* value, std::size_t length) {
    const char* mark = std::strstr(format, "%s");
    if (mark == nullptr) {
        ShowErrorBox(format);
        return;
    }
    // A value may hold NUL bytes; the box shows text up to the first.
    const void* nul = std::memchr(value, '\0', length);
    if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - value);
    const std::size_t head = static_cast<std::size_t>(mark - format);
    const std::size_t tail = std::strlen(mark + 2);
    char* text = static_cast<char*>(EngineAllocate(head + length + tail + 1));
    if (text == nullptr) {
        // No room for the whole message: say it without the value.
        char fallback[256];
        const std::size_t keep = std::min(head, sizeof fallback - 1);
        std::memcpy(fallback, format, keep);
        const std::size_t rest = std::min(tail, sizeof fallback - 1 - keep);
        std::memcpy(fallback + keep, mark + 2, rest);
        fallback[keep + rest] = '\0';
        ShowErrorBox(fallback);
        return;
    }
    std::memcpy(text, format, head);
    std::memcpy(text + head, value, length);
    std::memcpy(text + head + length, mark + 2, tail + 1);
    ShowErrorBox(text);
    EngineRelease(text);
}
