#include "engine/error_box.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/allocation.h"
#include "engine/file_system.h"

namespace {
ErrorBoxPresenter g_presenter = nullptr;

// A value longer than this many characters is cut in the middle: a box
// must fit on the screen, and a path's start and end say the most.
constexpr std::size_t kMaxValueCharacters = 200;
constexpr std::size_t kKeptHead = kMaxValueCharacters / 2;
constexpr std::size_t kKeptTail = kMaxValueCharacters - kKeptHead - 1;

// Where each character starts: every byte but UTF-8's continuation bytes in
// a UTF-8 site, every byte elsewhere.
bool StartsCharacter(unsigned char byte, bool utf8) {
    return !utf8 || (byte & 0xC0) != 0x80;
}

// Gives the offset of the character `count` characters from the start, or
// `length`.
std::size_t SkipCharacters(const char* text, std::size_t length, std::size_t count, bool utf8) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < length; ++at) {
        if (StartsCharacter(static_cast<unsigned char>(text[at]), utf8) && seen++ == count) break;
    }
    return at;
}

std::size_t CountCharacters(const char* text, std::size_t length, bool utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (StartsCharacter(static_cast<unsigned char>(text[i]), utf8)) ++count;
    }
    return count;
}
}  // namespace

ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter presenter) {
    ErrorBoxPresenter previous = g_presenter;
    g_presenter = presenter;
    return previous;
}

RunError Because(RunError failure, Access access, int error) {
    failure.error = error;
    failure.code = SystemCodeBehind(error);
    failure.access = access;
    return failure;
}

const char* CauseLine(const RunError& failure) {
    if (failure.error == 0 && failure.code == 0) return nullptr;
    const bool write = failure.access == Access::Write;
    // Windows names some causes more finely than errno does.
    const int named = failure.code != 0 ? ErrnoOfSystemCode(failure.code) : failure.error;
    switch (named) {
        case ENOENT:
            // Creating a file fails so only for want of its folder.
            return write ? "The folder does not exist." : "The file does not exist.";
        case ENOTDIR:
            return "The folder does not exist.";
        case EACCES:
        case EPERM:
        case EROFS:
            return write ? "You may not write there: it is read-only, or you lack the permission."
                         : "You may not read the file.";
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "The disk is full.";
        case EILSEQ:
            return "The name is not allowed.";
        case ENAMETOOLONG:
            return "The name is not allowed: it is too long.";
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return "The file is in use by another program.";
        case EISDIR:
            return "It is a folder, not a file.";
        case EINVAL:
            // The file layer's word for a pipe, a socket or a device.
            if (failure.code == 0) return "It is no ordinary file.";
            break;
        default:
            break;
    }
    static char message[256];
    SystemMessage(failure.error, failure.code, message, sizeof message);
    return message;
}

namespace {
void Present(const char* text, PageEncoding encoding, const char* cause) {
    const ErrorBoxRequest request{kErrorCaption, text, encoding, cause};
    if (g_presenter != nullptr) {
        g_presenter(request);
    } else if (cause != nullptr) {
        std::fprintf(stderr, "%s: %s\nWhy: %s\n", request.caption, request.text, cause);
    } else {
        std::fprintf(stderr, "%s: %s\n", request.caption, request.text);
    }
}
}  // namespace

void ShowErrorBox(RunError error, const char* value, std::size_t length, PageEncoding encoding) {
    const char* format = error.message;
    const char* cause = CauseLine(error);
    const char* mark = std::strstr(format, "%s");
    if (mark == nullptr) {
        Present(format, encoding, cause);
        return;
    }
    // A value may hold NUL bytes; the box shows text up to the first.
    const void* nul = std::memchr(value, '\0', length);
    if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - value);
    // The first and last characters, with an ellipsis between: one byte in
    // Windows-1252, as every other site's box shows it, three in UTF-8.
    const bool utf8 = encoding == PageEncoding::Utf8;
    const char* ellipsis = utf8 ? "\xE2\x80\xA6" : "\x85";
    std::size_t valueHead = length;
    std::size_t valueTail = 0;
    const std::size_t characters = CountCharacters(value, length, utf8);
    if (characters > kMaxValueCharacters) {
        valueHead = SkipCharacters(value, length, kKeptHead, utf8);
        valueTail = length - SkipCharacters(value, length, characters - kKeptTail, utf8);
    }
    const std::size_t middle = valueTail > 0 ? std::strlen(ellipsis) : 0;
    const std::size_t shown = valueHead + middle + valueTail;
    const std::size_t head = static_cast<std::size_t>(mark - format);
    const std::size_t tail = std::strlen(mark + 2);
    char* text = static_cast<char*>(EngineAllocate(head + shown + tail + 1));
    if (text == nullptr) {
        // No room for the whole message: say it without the value.
        char fallback[256];
        const std::size_t keep = std::min(head, sizeof fallback - 1);
        std::memcpy(fallback, format, keep);
        const std::size_t rest = std::min(tail, sizeof fallback - 1 - keep);
        std::memcpy(fallback + keep, mark + 2, rest);
        fallback[keep + rest] = '\0';
        Present(fallback, encoding, cause);
        return;
    }
    std::memcpy(text, format, head);
    std::memcpy(text + head, value, valueHead);
    std::memcpy(text + head + valueHead, ellipsis, middle);
    std::memcpy(text + head + valueHead + middle, value + length - valueTail, valueTail);
    std::memcpy(text + head + shown, mark + 2, tail + 1);
    Present(text, encoding, cause);
    EngineRelease(text);
}
