// Sites whose update must fail before anything is written, for the tests
// that run the update in their own process and those that run the driver:
// each is made from a site of options.hpx (page news.html), prefix.hpx,
// postfix.hpx and an old news.html by shell commands run in its folder, and
// shows one box.
#pragma once

#include <string>
#include <vector>

#include "tests/support/error_table.h"

struct FailedRunRow {
    const char* name;
    const char* setup;  // shell commands run in the site's folder
    std::string box;
};

// A box of a failed system call shows its cause below the sentence; the
// site's own refusals have none.
inline std::vector<FailedRunRow> FailedRunRows() {
    using namespace boxes;
    return {
        {"OptionsMissing", "rm options.hpx", Why(kOptionsOpen, kNoFile)},
        {"PrefixMissing", "rm prefix.hpx", Why(kPrefixOpen, kNoFile)},
        {"PrefixIsDirectory", "rm prefix.hpx && mkdir prefix.hpx", Why(kPrefixOpen, kNotAFile)},
        {"PostfixMissing", "rm postfix.hpx", Why(kPostfixOpen, kNoFile)},
        {"PostfixIsFifo", "rm postfix.hpx && mkfifo postfix.hpx",
         Why(kPostfixOpen, kNoOrdinaryFile)},
        {"PagePathInMissingDirectory", "printf 'nodir/news.html\\r\\n' > options.hpx",
         Why(PageOpen("nodir/news.html"), kNoFolder)},
        {"PagePathEmpty", "printf '\\r\\nq\\r\\n' > options.hpx", boxes::PageOpen("")},
        {"PagePathIsDirectory", "mkdir sub && printf 'sub\\r\\n' > options.hpx",
         Why(PageOpen("sub"), kNotAFile)},
        {"PagePathIsRoot", "printf '/\\r\\n' > options.hpx", Why(PageOpen("/"), kNotAFile)},
        {"PagePathNamesThePostfixFile", "printf 'postfix.hpx\\r\\n' > options.hpx",
         boxes::PageOpen("postfix.hpx")},
        {"PagePathNamesThePrefixFile", "printf './prefix.hpx\\r\\n' > options.hpx",
         boxes::PageOpen("./prefix.hpx")},
        {"PagePathNamesTheOptionsFile", "printf 'options.hpx\\r\\n' > options.hpx",
         boxes::PageOpen("options.hpx")},
        {"PageIsALinkToThePostfixFile",
         "ln -s postfix.hpx link.html && printf 'link.html\\r\\n' > options.hpx",
         boxes::PageOpen("link.html")},
        {"PageIsFifoWithoutReader", "rm news.html && mkfifo news.html",
         Why(PageOpen("news.html"), kNoOrdinaryFile)},
        {"HistoryGoesOnAfterACtrlZ", "printf 'new\\r\\n\\032old\\r\\n' > postfix.hpx",
         "postfix.hpx holds text after a Ctrl-Z, which an update would lose!"},
        {"PrefixIsALinkOutOfTheSite", "rm prefix.hpx && ln -s /etc/hostname prefix.hpx",
         "prefix.hpx lies outside the site folder!"},
        {"PagePathHoldsACr", "printf 'news.html\\r\\r\\n' > options.hpx",
         boxes::PageOpen("news.html\r")},
    };
}
