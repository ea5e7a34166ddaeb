// The program's texts as Qt shows them. Texts that cross the platform are
// UTF-8; the dialog templates are the Windows-1252 they were written in,
// whatever the site.
#pragma once

#include <QString>

#include <string>

QString FromUtf8(const char* text);
// UTF-8 of `text`; half a surrogate pair counts as U+FFFD.
std::string ToUtf8(const QString& text);
QString FromTemplateText(const char* windows1252);
