/*
 * Flattens a dialog template into the run of 16-bit words that the dialog manager parses: a
 * header, the caption, an optional font, then one record for each control. The Put helpers only
 * append, so the order of calls in BuildDialogResource is the layout itself, and a missing or
 * extra word shifts everything after it.
 */
#include "platform/win32/dialog_resource.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/win32/text.h"

namespace {

// Predefined window classes by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

void PutWord(std::vector<WORD>& out, WORD value) {
    out.push_back(value);
}

void PutDword(std::vector<WORD>& out, DWORD value) {
    // Low word first, as a DWORD lies in little-endian memory: 0x00010002 goes out as 0x0002,
    // 0x0001.
    PutWord(out, LOWORD(value));
    PutWord(out, HIWORD(value));
}

void PutRect(std::vector<WORD>& out, short x, short y, short cx, short cy) {
    for (short value : {x, y, cx, cy}) PutWord(out, static_cast<WORD>(value));
}

void PutText(std::vector<WORD>& out, const char* ansi) {
    for (wchar_t unit : WideFromTemplateText(ansi)) PutWord(out, static_cast<WORD>(unit));
    PutWord(out, 0);
}

void AlignToDword(std::vector<WORD>& out) {
    // Two words make a DWORD, so an odd count is padded with one zero word.
    if (out.size() % 2 != 0) PutWord(out, 0);
}

WORD AtomOf(ControlClass controlClass) {
    switch (controlClass) {
        case ControlClass::Button:
            return kButtonAtom;
        case ControlClass::Edit:
            return kEditAtom;
        case ControlClass::Static:
            return kStaticAtom;
    }
    return kStaticAtom;
}

}  // namespace

std::vector<WORD> BuildDialogResource(const DialogTemplate& t) {
    std::vector<WORD> out;
    PutDword(out, t.style);
    PutDword(out, 0);  // extended style
    PutWord(out, static_cast<WORD>(t.itemCount));
    PutRect(out, t.x, t.y, t.cx, t.cy);
    PutWord(out, 0);  // no menu
    PutWord(out, 0);  // the standard dialog class
    PutText(out, t.caption);
    // The font fields may exist only with DS_SETFONT; without it they would be read as the first
    // control.
    if ((t.style & DS_SETFONT) != 0) {
        PutWord(out, static_cast<WORD>(t.pointSize));
        PutText(out, t.fontName);
    }
    for (std::size_t i = 0; i < t.itemCount; ++i) {
        const DialogItem& item = t.items[i];
        // Texts vary in length, so the padding must be worked out anew before each control.
        AlignToDword(out);
        PutDword(out, item.style);
        PutDword(out, 0);  // extended style
        PutRect(out, item.x, item.y, item.cx, item.cy);
        PutWord(out, static_cast<WORD>(item.id));
        // 0xFFFF says that a class atom follows instead of a class name.
        PutWord(out, 0xFFFF);
        PutWord(out, AtomOf(item.controlClass));
        if (item.controlClass == ControlClass::Static && (item.style & SS_TYPEMASK) == SS_ICON) {
            PutWord(out, 0xFFFF);
            PutWord(out, static_cast<WORD>(std::atoi(item.text)));
        } else {
            PutText(out, item.text);
        }
        PutWord(out, 0);  // no creation data
    }
    return out;
}
