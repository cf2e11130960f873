#pragma once
// Dialog 102, the main window: positions and sizes in dialog units, which the
// window maps to pixels from its font (see app/DialogUnits.h).
#include "res/Resource.h"
#include "update/Translation.h"

#include <array>

struct DialogItemTemplate {
    int id;
    int x, y, cx, cy;
    const char* text; // UTF-8, the program's own: the window shows its translation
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
    {IDC_BTN_POINTS, 11, 92, 145, 45, UI_TEXT("更新測速點資料")},
    {IDC_BTN_FIRMWARE, 12, 148, 145, 45, UI_TEXT("更新韌體")},
    {IDC_BTN_REBUILD, 12, 205, 145, 45, UI_TEXT(" 重建系統資料")},
    {IDC_PRG_UPDATE, 13, 260, 143, 7, ""},
    {IDC_BTN_CHECK, 12, 273, 145, 16, UI_TEXT("檢查SD卡")},
}};
