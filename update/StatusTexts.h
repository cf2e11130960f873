#pragma once
// The texts a front end shows for the task notifications and for the result
// of a run, shared by the window and the headless front end.
#include "device/CardFault.h"

#include <string>
#include <vector>

// The closing message for a result code; null when the run ends without one.
const char* ClosingMessageFor(int result);
// A closing message with a word of the files that came over plain HTTP
// (none: the message as it is).
std::string WithPlainDownloads(const std::string& closing, const std::vector<std::string>& plainFiles);

std::string DownloadFailedText(int code);
// A card that has gone, or is mounted for another user, is told as such
// instead of the error's text; otherwise the system's text for the errno.
std::string CopyFailedText(const CardFailure& failure, const std::string& path);
// The same, and a card that gave back other data than it accepted says so;
// without an errno the copy merely differs.
std::string CheckFailedText(const CardFailure& failure, const std::string& path);
// For a WM_DEVICE_STATUS code: the refused card's text (write-protected,
// mounted for another user), empty for the others.
std::string DeviceStatusText(int status, const std::string& root);
// Empty for status 0 (a successful format shows nothing); the probe's refusal
// (FORMAT_ERROR_CARD_LOSES_DATA) says what it found.
std::string FormatFailedText(int status);
// A file and how much of it has moved: "RO_RES.rar 12.3 / 48.0 MB" (KB below
// a megabyte); without a name only the amount.
std::string AmountText(const std::string& name, long long done, long long total);

// A size for the user: "850 B", "12.3 KB", "45.6 MB", "7.9 GB" (powers of 1000).
std::string BytesText(unsigned long long bytes);
// A rate and the time left: "1.2 MB/s，剩餘約3分20秒"; the rate alone when
// secondsLeft is negative (unknown).
std::string RateText(double bytesPerSecond, long long secondsLeft);
// "剩餘約25秒": rounded up to 5 seconds below a minute, to 10 seconds below
// ten minutes, to minutes below an hour, then hours and minutes, so that the
// text changes calmly.
std::string TimeLeftText(long long seconds);
// Every file is written; the wait for the card's flush.
const char* CardFlushText();

struct CardSurvey;
// The question before a rebuild formats a card that holds files but none of
// the detector's data: the card (label, size, root) and what would be lost.
std::string FormatQuestionText(const CardSurvey& survey);

struct CardCheckTally;
// A file's state in the card check: "最新", "過期", "缺少", "損壞".
const char* CardFileStateName(int state);
// "過期:SCDB/TW_ULDB.bin"
std::string CardFileText(int state, const std::string& path);
// Where the user goes on from the card check's summary: the window's mode
// buttons, or the terminal's commands.
enum class NextStepIn { Window, Terminal };
// The closing message of a card check: for its own results (0, 10, 11) a
// summary with the files that are not current and what to do; else the
// result's closing message (empty when there is none).
std::string CardCheckClosingText(int result, const CardCheckTally& tally, NextStepIn where = NextStepIn::Window);
