/*
 * Converts between QString and the UTF-8 or Windows-1252 bytes of the platform, putting U+FFFD
 * where a character cannot be converted.
 */
#include "platform/qt/qt_text.h"

#include <QList>

#include "engine/text_encoding.h"

QString FromUtf8(const char* text) {
    return QString::fromUtf8(text != nullptr ? text : "");
}

std::string ToUtf8(const QString& text) {
    std::string out;
    // toUcs4 gives U+FFFD for half a pair, where toUtf8 would give '?'.
    for (const uint codePoint : text.toUcs4()) {
        char unit[kMaxUnitBytes];
        out.append(unit, EncodeCharacter(codePoint, PageEncoding::Utf8, unit));
    }
    return out;
}

QString FromTemplateText(const char* windows1252) {
    QString out;
    for (const char* p = windows1252; p != nullptr && *p != '\0'; ++p) {
        char32_t codePoint = 0xFFFD;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(*p), &codePoint)) codePoint = 0xFFFD;
        // One QChar holds any Windows-1252 character, since none lies above U+FFFF: byte 0x80, the
        // euro sign, is U+20AC.
        out += QChar(static_cast<char16_t>(codePoint));
    }
    return out;
}
