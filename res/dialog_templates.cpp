// Dialog templates 100 (About box) and 101 (update form).
#include <iterator>

#include "platform/dialog_template.h"
#include "res/resource.h"

namespace {

// The fields run class, id, text, x, y, width, height and style. Both static controls carry
// IDC_STATIC (-1), so that id cannot tell them apart.
constexpr DialogItem kAboutItems[] = {
    {ControlClass::Static, IDC_STATIC, "2", 7, 15, 18, 20, WS_CHILD | WS_VISIBLE | SS_ICON},
    {ControlClass::Static, IDC_STATIC,
     CORVEL_TITLE "\n\n" CORVEL_COPYRIGHT "\n\n" CORVEL_EMAIL "\n" CORVEL_WEB, 27, 4, 153, 50,
     WS_CHILD | WS_VISIBLE | SS_CENTER | WS_GROUP},
    {ControlClass::Button, IDOK, "OK", 182, 20, 32, 14,
     WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
};

constexpr DialogItem kUpdateItems[] = {
    {ControlClass::Static, IDC_STATIC, "&Headline:", 3, 12, 36, 10,
     WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP},
    {ControlClass::Edit, IDC_HEADLINE, "", 39, 10, 278, 12,
     WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlClass::Static, IDC_STATIC, "Update &Text:", 3, 32, 138, 10,
     WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP},
    {ControlClass::Edit, IDC_TEXT, "", 4, 43, 313, 210,
     WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL |
         WS_BORDER | WS_TABSTOP},
    {ControlClass::Button, IDC_UPDATE, "&Update", 215, 260, 50, 14,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    {ControlClass::Button, IDCANCEL, "Cancel", 269, 260, 50, 14,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    {ControlClass::Button, IDC_ABOUT, "&About", 5, 260, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    {ControlClass::Static, IDC_STATIC, CORVEL_WEB, 56, 263, 158, 9,
     WS_CHILD | WS_VISIBLE | SS_CENTER | WS_GROUP},
};

// std::size takes each count from its array, so a control added above needs no second edit here.
constexpr DialogTemplate kTemplates[] = {
    {IDD_ABOUTBOX, "About Corvel", 34, 22, 217, 55, "MS Sans Serif", 8,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, kAboutItems,
     std::size(kAboutItems)},
    {IDD_UPDATE, CORVEL_TITLE, 0, 0, 322, 277, "MS Sans Serif", 8,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     kUpdateItems, std::size(kUpdateItems)},
};

}  // namespace

// Returns a pointer into kTemplates, which lives as long as the program, so the caller must not
// free it. An id other than 100 or 101 gives null.
const DialogTemplate* FindDialogTemplate(UINT id) {
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == id) return &t;
    }
    return nullptr;
}
