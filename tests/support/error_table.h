// The texts of the README's error table, as the engine shows them: one
// place for every test that holds a run to its box.
#pragma once

#include <string>

namespace boxes {
inline const std::string kOptionsOpen = "There was an error opening options.hpx for reading!";
inline const std::string kOptionsRead = "There was an error reading options.hpx!";
inline const std::string kOptionsLock = "Could not lock options.hpx!";
inline const std::string kPrefixOpen = "There was an error opening prefix.hpx for writing!";
inline const std::string kPrefixRead = "There was an error reading prefix.hpx!";
inline const std::string kPostfixOpen = "Could not read postfix.hpx for read!";
inline const std::string kPostfixRead = "There was an error reading postfix.hpx!";
inline const std::string kPostfixRefused = "Could not read postfix.hpx for write!";
inline const std::string kPostfixWrite = "Could not write postfix.hpx!";
inline std::string PageOpen(const std::string& page) {
    return "There was an error opening " + page + " for writing!";
}
inline std::string PageWrite(const std::string& page) {
    return "There was an error writing " + page + "!";
}
inline std::string PageOutside(const std::string& page) {
    return page + " lies outside the site folder and does not look like its page!";
}

// The cause lines that the system's errors give, below the sentence.
inline const std::string kNoFile = "The file does not exist.";
inline const std::string kNoFolder = "The folder does not exist.";
inline const std::string kMayNotRead = "You may not read the file.";
inline const std::string kMayNotWrite =
    "You may not write there: it is read-only, or you lack the permission.";
inline const std::string kDiskFull = "The disk is full.";
inline const std::string kInUse = "The file is in use by another program.";
inline const std::string kNotAFile = "It is a folder, not a file.";
inline const std::string kNoOrdinaryFile = "It is no ordinary file.";
inline std::string Why(const std::string& box, const std::string& cause) {
    return box + "\n" + cause;
}
}  // namespace boxes

// The box of a run whose Nth allocation fails (once or from then on): the
// five option values are allocated first, then a node and its text for each
// piece of the page.
inline std::string AllocationFailureBox(long n) {
    if (n <= 5) return "Not enough memory to read options.hpx!";
    return (n - 5) % 2 == 1 ? "Not enough memory for new text line!"
                            : "Not enough memory for text in text line!";
}
