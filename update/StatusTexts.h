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
