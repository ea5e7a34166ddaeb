// The bytes that an edit box's text gives the program, by the same rules on
// every backend; each backend hands over the box's characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes of `text` in the boundary's encoding (CurrentTextEncoding). A
// character that the encoding lacks becomes a numeric character reference
// ("&#8364;" style), as browsers send it from a legacy-encoded form; a CR LF
// pair stays one break, and a lone LF or a Unicode line or paragraph
// separator becomes CR LF. At most `maxBytes` bytes are given; a cut never
// splits a character or a reference, though it may fall between the CR and
// the LF of a break, as in a Windows edit box.
std::string EncodeBoxText(std::u32string_view text, std::size_t maxBytes);
