// The site's fixed files, always looked up in the current directory.
#pragma once

inline constexpr const char kOptionsFile[] = "options.hpx";
inline constexpr const char kPrefixFile[] = "prefix.hpx";
inline constexpr const char kPostfixFile[] = "postfix.hpx";
