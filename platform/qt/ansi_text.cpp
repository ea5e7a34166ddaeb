/*
 * Converts both ways between QString and the boundary's bytes: encoding is left to EncodeBoxText,
 * while decoding takes UTF-8 whole and any other encoding byte by byte.
 */
#include "platform/qt/ansi_text.h"

#include <QList>

#include <cstring>

#include "platform/ansi_codec.h"
#include "platform/box_text.h"

std::string UnicodeToAnsi(const QString& text, std::size_t maxBytes) {
    // UCS-4 joins surrogate pairs, so the encoder sees U+1F600 as one code point, not as two
    // halves.
    const QList<uint> codePoints = text.toUcs4();
    return EncodeBoxText(std::u32string(codePoints.cbegin(), codePoints.cend()), maxBytes);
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
