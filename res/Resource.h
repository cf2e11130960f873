#pragma once
// Identifiers of the program's resources: the main dialog, its controls, the
// string table and the icon.

inline constexpr int IDS_OLE_INIT_FAILED = 100;
inline constexpr int IDS_TITLE = 102;
inline constexpr int IDS_NO_DEVICE = 104;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDD_FENROW_DIALOG = 102;
inline constexpr int IDC_BTN_POINTS = 1000;
inline constexpr int IDC_BTN_FIRMWARE = 1001;
inline constexpr int IDC_BTN_REBUILD = 1002;
inline constexpr int IDC_PRG_UPDATE = 1003;
inline constexpr int IDC_STC_STAGE = 1004;
inline constexpr int IDC_STC_STATUS = 1005;
inline constexpr int IDC_STC_DRIVE = 1006;
inline constexpr int IDC_CBO_DRIVE = 1007;
inline constexpr int IDC_BTN_CHECK = 1008;
