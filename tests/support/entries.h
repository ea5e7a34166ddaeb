// The two ways the tests' sites frame an entry (lines 2 to 5 of options.hpx),
// and the entry each makes of a headline and a text without line breaks.
#pragma once

#include <string>

// Paragraph break <p>, then <h2>, </h2>¢<p> and </p>¢<hr>¢.
inline constexpr char kFramedOptionsTail[] =
    "\r\n<p>\r\n<h2>\r\n</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
inline std::string EntryBytes(const std::string& headline, const std::string& text) {
    return "<h2>" + headline + "</h2>\r\n<p>" + text + "</p>\r\n<hr>\r\n";
}

// Paragraph break <p>, then <h2>, </h2> and <hr>¢: the entry on one line.
inline constexpr char kCompactOptionsTail[] = "\r\n<p>\r\n<h2>\r\n</h2>\r\n<hr>\xA2\r\n";
inline std::string CompactEntry(const std::string& headline, const std::string& text) {
    return "<h2>" + headline + "</h2>" + text + "<hr>\r\n";
}
