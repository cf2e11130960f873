#pragma once
// The texts a front end shows for the task notifications and for the result
// of a run, shared by the window and the headless front end.
#include <string>

// The closing message for a result code; null when the run ends without one.
const char* ClosingMessageFor(int result);

std::string DownloadFailedText(int code);
// CARD_REMOVED_ERROR says that the card has gone instead of the error's text.
std::string CopyFailedText(int error, const std::string& path);
// 0: the copy differs; CARD_REMOVED_ERROR: the card has gone;
// CARD_LOST_DATA_ERROR: the card gave back other data than it accepted;
// any other errno: the read that failed, with the system's text.
std::string CheckFailedText(int error, const std::string& path);
// For a WM_DEVICE_STATUS code: the refused card's text, empty for the others.
std::string DeviceStatusText(int status, const std::string& root);
// Empty for status 0 (a successful format shows nothing); the probe's refusal
// (FORMAT_ERROR_CARD_LOSES_DATA) says what it found.
std::string FormatFailedText(int status);
// A file and how much of it has moved: "RO_RES.rar 12.3 / 48.0 MB" (KB below
// a megabyte).
std::string AmountText(const std::string& name, long long done, long long total);
