// The small Windows-1252 site that several proof tests start from, and the
// account that runs stand as when they must not be root.
#pragma once

#include <sys/types.h>

#include <string>

namespace proof_site {

inline constexpr uid_t kNobody = 65534;
inline constexpr char kHeadline[] = "Headline";
inline constexpr char kText[] = "Text";
// Lines 3 to 5 frame the entry: <h2>, </h2>, and <hr> with a line feed.
inline const std::string kFrames = "<p>\r\n<h2>\r\n</h2>\r\n<hr>\xA2\r\n";
inline const std::string kPrefix = "<html><body>\r\n";
inline const std::string kPostfix = "<h2>Old</h2>news<hr>\r\n</body></html>\r\n";
inline const std::string kOldPage = "<html><body>\r\nthe page as it was\r\n";

}  // namespace proof_site
