// Resource and control ids shared by the dialog templates and the dialogs.
#pragma once

inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDD_UPDATE = 101;

inline constexpr int IDC_ABOUT = 3;
inline constexpr int IDC_UPDATE = 4;
inline constexpr int IDC_HEADLINE = 1000;
inline constexpr int IDC_TEXT = 1001;
inline constexpr int IDC_STATIC = -1;

// The maker's lines, Windows-1252. Reserved example domains only.
#define CORVEL_TITLE "Tamberlo News Updater"
#define CORVEL_COPYRIGHT "Copyright \xA9 1995 Tamberlo Software"
#define CORVEL_EMAIL "news@tamberlo.example"
#define CORVEL_WEB "http://www.tamberlo.example/"
