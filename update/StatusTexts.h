#pragma once
// The texts a front end shows for the task notifications and for the result
// of a run, shared by the window and the headless front end.
#include <string>

// The closing message for a result code; null when the run ends without one.
const char* ClosingMessageFor(int result);

std::string DownloadFailedText(int code);
std::string CopyFailedText(int error, const std::string& path);
std::string CheckFailedText(const std::string& path);
// Empty for status 0 (a successful format shows nothing).
std::string FormatFailedText(int status);
// A file and how much of it has moved: "RO_RES.rar 12.3 / 48.0 MB" (KB below
// a megabyte).
std::string AmountText(const std::string& name, long long done, long long total);
