#include "platform/qt/ansi_text.h"

#include <QList>

#include <cstring>

#include "platform/ansi_codec.h"

std::string UnicodeToAnsi(const QString& text, std::size_t maxBytes) {
    const TextEncoding encoding = CurrentTextEncoding();
    std::string out;
    const QList<uint> codePoints = text.toUcs4();
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const char32_t cp = static_cast<char32_t>(codePoints[i]);
        // A CR LF pair from pasted text is one break, not two.
        if (cp == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') continue;
        char unit[kMaxUnitBytes];
        std::size_t unitLength = 0;
        if (cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
            // CR and LF are two characters of the box: a cut may fall
            // between them, as it does in a Windows edit box.
            if (out.size() + 1 > maxBytes) break;
            out += '\r';
            unit[0] = '\n';
            unitLength = 1;
        } else {
            unitLength = EncodeCharacter(cp, encoding, unit);
        }
        if (out.size() + unitLength > maxBytes) break;
        out.append(unit, unitLength);
    }
    return out;
}

QString AnsiToUnicode(const char* text) {
    if (CurrentTextEncoding() == TextEncoding::Utf8) return QString::fromUtf8(text);
    QString out;
    char utf8[8];
    std::size_t length = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // One byte at a time, so that a stray byte costs only itself.
        if (AnsiToUtf8(p, 1, utf8, sizeof utf8, &length) == 0) {
            out += QString::fromUtf8(utf8, static_cast<qsizetype>(length));
        } else {
            out += QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}
