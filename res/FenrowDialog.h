#pragma once
// Dialog 102, the main window: positions and sizes in dialog units, which the
// window maps to pixels from its font (see app/DialogUnits.h).
#include "res/Resource.h"
#include "update/Translation.h"

#include <array>

struct DialogItemTemplate {
    int id;
    int x, y, cx, cy;
    // UTF-8, the program's own: the window shows its translation; "(&X)" at
    // its end (or "&" before a letter of a translation): Alt+X presses it,
    // the X underlined
    const char* text;
};

// What a screen reader says of a control: its name (null: the control's text
// without its mnemonic) and what it is for; the window says it in the
// user's language, as it shows the texts.
struct DialogItemAccessibility {
    int id;
    const char* name;        // UTF-8
    const char* description; // UTF-8
};

struct DialogTemplate {
    const char* caption;
    const char* fontFace;
    int fontPointSize;
    int cx, cy;
};

inline constexpr DialogTemplate kFenrowDialog{UI_TEXT("Quorval更新程式"), "Noto Sans CJK TC", 8, 167, 295};

inline constexpr std::array<DialogItemTemplate, 9> kFenrowDialogItems{{
    {IDC_STC_STAGE, 12, 6, 145, 22, ""},
    {IDC_STC_STATUS, 13, 40, 143, 26, ""}, // two lines: an amount, then its rate and time left
    {IDC_STC_DRIVE, 11, 71, 33, 8, UI_TEXT("磁碟選擇")},
    {IDC_CBO_DRIVE, 53, 69, 103, 30, ""},
    {IDC_BTN_POINTS, 11, 92, 145, 45, UI_TEXT("更新測速點資料(&P)")},
    {IDC_BTN_FIRMWARE, 12, 148, 145, 45, UI_TEXT("更新韌體")},
    {IDC_BTN_REBUILD, 12, 205, 145, 45, UI_TEXT(" 重建系統資料(&R)")},
    {IDC_PRG_UPDATE, 13, 260, 143, 7, ""},
    {IDC_BTN_CHECK, 12, 273, 145, 16, UI_TEXT("檢查SD卡(&C)")},
}};

inline constexpr std::array<DialogItemAccessibility, 9> kFenrowDialogAccessibility{{
    {IDC_STC_STAGE, UI_TEXT("更新階段"), UI_TEXT("目前正在進行的更新階段")},
    {IDC_STC_STATUS, UI_TEXT("訊息"), UI_TEXT("下載與複製的進度，以及錯誤訊息")},
    {IDC_STC_DRIVE, nullptr, UI_TEXT("選擇Quorval機器的SD卡所在的磁碟")},
    {IDC_CBO_DRIVE, UI_TEXT("磁碟選擇"), UI_TEXT("Quorval機器的SD卡所在的卸除式磁碟")},
    {IDC_BTN_POINTS, nullptr, UI_TEXT("下載最新的測速點資料並寫入SD卡")},
    {IDC_BTN_FIRMWARE, nullptr, UI_TEXT("下載最新的韌體並寫入SD卡")},
    {IDC_BTN_REBUILD, nullptr, UI_TEXT("將SD卡格式化，再寫入全部的系統資料")},
    {IDC_PRG_UPDATE, UI_TEXT("更新進度"), UI_TEXT("目前步驟的進度")},
    {IDC_BTN_CHECK, nullptr, UI_TEXT("比對SD卡上的檔案與伺服器上最新的檔案，不寫入SD卡")},
}};
