// Turns the headline and the update text into the new entry's pieces, framed
// by the options' fragments: a "<br>" line break where a line of the text
// ends, the paragraph break for each blank line. Nothing typed is escaped or
// trimmed; markup reaches the page as markup. Control bytes other than tab,
// CR and LF, which a paste may bring and no box shows, are dropped: a
// Ctrl-Z would end the history at the next reading.
#pragma once

#include <string_view>

#include "engine/error_box.h"
#include "engine/line_list.h"
#include "engine/options.h"

// The line-break piece, appended after every text line that a break ends.
inline constexpr const char kLineBreak[] = "<br>\n";

// Appends the entry to `pieces`, framed by `options`: the headline and the
// text are taken whole, as long as they are. Gives the failure of the first
// append that fails, appending nothing more.
RunError ComposeEntry(LineList& pieces, const Options& options, std::string_view headline,
                      std::string_view text);
