// The text-file layer's rules written out plainly, for the expected bytes
// of tests and fuzz targets: reading stops at Ctrl-Z and takes CR LF as LF,
// writing stores every LF as CR LF. Not the engine's code, on purpose.
#pragma once

#include <string>

inline std::string ModelDecode(const std::string& fileBytes) {
    std::string text;
    for (std::size_t i = 0; i < fileBytes.size(); ++i) {
        const char c = fileBytes[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n') continue;
        text += c;
    }
    return text;
}

inline std::string ModelEncode(const std::string& text) {
    std::string bytes;
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}
