#include "platform/box_text.h"

#include "platform/ansi_codec.h"

std::string EncodeBoxText(std::u32string_view text, std::size_t maxBytes) {
    const TextEncoding encoding = CurrentTextEncoding();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        // A CR LF pair from pasted text is one break, not two.
        if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
        char unit[kMaxUnitBytes];
        std::size_t unitLength = 1;
        if (cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
            // CR and LF are two characters of the box: a cut may fall
            // between them.
            if (out.size() + 1 > maxBytes) break;
            out += '\r';
            unit[0] = '\n';
        } else {
            unitLength = EncodeCharacter(cp, encoding, unit);
        }
        if (out.size() + unitLength > maxBytes) break;
        out.append(unit, unitLength);
    }
    return out;
}
