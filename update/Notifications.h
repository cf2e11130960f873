#pragma once
// The messages that the update's tasks send (S) or post (P) to the flow's
// window, each with the struct that packs and unpacks its payload, and the
// flow's result codes. The stage and end messages of every flow are in
// engine/TaskNotifications.h.
#include "device/CardFault.h"
#include "engine/TaskNotifications.h"
#include "helper/FormatProtocol.h"
#include "platform/Types.h"

#include <string>

inline constexpr UINT WM_COPY_BEGIN = 0x8300;     // S  0, 0
inline constexpr UINT WM_COPY_END = 0x8301;       // S  0, outcome (nonzero success)
inline constexpr UINT WM_COPY_FAILED = 0x8303;    // S  card fault and errno, destination path (const char*)
inline constexpr UINT WM_COPY_PROGRESS = 0x8304;  // P  0, files copied so far
inline constexpr UINT WM_COPY_AMOUNT = 0x8305;    // S  bytes bound for the card, "" (const char*)
inline constexpr UINT WM_COPY_BYTES = 0x8306;     // P  0, bytes written to the card so far
inline constexpr UINT WM_COPY_FLUSH = 0x8307;     // S  0, 0: every file written, the card's flush begins
inline constexpr UINT WM_DEVICE_PROBE = 0x83FC;   // S  0, root (const char*) or whole seconds waited
inline constexpr UINT WM_DEVICE_STATUS = 0x83FD;  // S  1/0 after the scan, 0/2/9/13 from SelectNext; root (const char*)
inline constexpr UINT WM_FORMAT_DONE = 0x8500;    // P  0, format status (0 success)
inline constexpr UINT WM_PROGRESS_RANGE = 0x8701; // P  0, upper bound of the progress range
inline constexpr UINT WM_CHECK_FAILED = 0x8900;   // S  card fault and errno, device-side path (const char*)
inline constexpr UINT WM_CHECK_END = 0x8901;      // S  0, outcome
inline constexpr UINT WM_CHECK_BEGIN = 0x8904;    // S  0, 0
inline constexpr UINT WM_CHECK_PROGRESS = 0x8905; // S  0, files checked so far
inline constexpr UINT WM_CHECK_AMOUNT = 0x8906;   // S  bytes to read from the card, "" (const char*)
inline constexpr UINT WM_CHECK_BYTES = 0x8907;    // P  0, bytes read from the card so far
inline constexpr UINT WM_CARD_FILE = 0x8C00;      // S  CARD_FILE_* state, path on the card (const char*)
inline constexpr UINT WM_DOWNLOAD_BEGIN = 0x8A00; // S  0, 0
inline constexpr UINT WM_DOWNLOAD_END = 0x8A01;   // S  0, 0
inline constexpr UINT WM_DOWNLOAD_FAILED = 0x8A02;   // P  error code, 0
inline constexpr UINT WM_DOWNLOAD_FILE = 0x8A03;     // S  announced length, file name (const char*)
inline constexpr UINT WM_DOWNLOAD_PROGRESS = 0x8A04; // P  0, bytes of the file received
inline constexpr UINT WM_DOWNLOAD_PLAIN = 0x8A05;    // S  0, file name (const char*): it came over plain HTTP
inline constexpr UINT WM_UNPACK_BEGIN = 0x8B00;      // S  archive size, archive name (const char*)
inline constexpr UINT WM_UNPACK_PROGRESS = 0x8B01;   // P  0, bytes of the archive read
inline constexpr UINT WM_SHOW_ERROR = 0x8E00;        // S  0, the text to show the user (const char*)

using CopyBeginNote = EmptyNote<WM_COPY_BEGIN, Delivery::Sent>;
using CopyEndNote = NumberNote<WM_COPY_END, Delivery::Sent>;               // value: outcome
using CopyProgressNote = NumberNote<WM_COPY_PROGRESS, Delivery::Posted>;   // value: files copied
using DeviceProbeNote = TextNote<WM_DEVICE_PROBE>;                         // text: the root looked at
using DeviceWaitNote = NumberNote<WM_DEVICE_PROBE, Delivery::Sent>;        // value: seconds waited
using DeviceStatusNote = TextNote<WM_DEVICE_STATUS>;                       // code: status, text: root
using FormatDoneNote = NumberNote<WM_FORMAT_DONE, Delivery::Posted>;       // value: format status
using ProgressRangeNote = NumberNote<WM_PROGRESS_RANGE, Delivery::Posted>; // value: upper bound
using CheckEndNote = NumberNote<WM_CHECK_END, Delivery::Sent>;             // value: outcome
using CheckBeginNote = EmptyNote<WM_CHECK_BEGIN, Delivery::Sent>;
using CheckProgressNote = NumberNote<WM_CHECK_PROGRESS, Delivery::Sent>; // value: files checked
using DownloadBeginNote = EmptyNote<WM_DOWNLOAD_BEGIN, Delivery::Sent>;
using DownloadEndNote = EmptyNote<WM_DOWNLOAD_END, Delivery::Sent>;
using DownloadFailedNote = CodeNote<WM_DOWNLOAD_FAILED, Delivery::Posted>; // code: error code
// A file that came over plain HTTP (the server offers no HTTPS for it): the
// closing text says so. text: its name.
using DownloadPlainNote = TextNote<WM_DOWNLOAD_PLAIN>;
// An error the user must see before the task goes on (a download's transport
// failure): the front end shows it (the window in a message box) and the
// task waits until it has been seen. text: what to show.
using ShowErrorNote = TextNote<WM_SHOW_ERROR>;

// A copy or check that failed: what the card did (CardSession's verdict)
// and the failed call's errno, which wParam carries side by side (an errno
// is below 4096), and the path in lParam (so always sent).
template <UINT Message>
struct CardFailureNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = Delivery::Sent;
    static constexpr bool kCarriesPointer = true;
    static constexpr unsigned kFaultShift = 16;
    static constexpr WPARAM kErrorMask = (WPARAM{1} << kFaultShift) - 1;

    CardFailure failure;
    std::string path;

    MessageParams Pack() const
    {
        const WPARAM packed = (static_cast<WPARAM>(failure.fault) << kFaultShift) |
                              (static_cast<WPARAM>(static_cast<unsigned>(failure.error)) & kErrorMask);
        return {packed, reinterpret_cast<LPARAM>(path.c_str())};
    }
    static CardFailureNote Unpack(WPARAM wParam, LPARAM lParam)
    {
        const auto* chars = reinterpret_cast<const char*>(lParam);
        const CardFailure failure{static_cast<CardFault>(wParam >> kFaultShift), static_cast<int>(wParam & kErrorMask)};
        return {failure, chars != nullptr ? std::string(chars) : std::string()};
    }
};

using CopyFailedNote = CardFailureNote<WM_COPY_FAILED>;   // the card's fault, the errno; the destination
using CheckFailedNote = CardFailureNote<WM_CHECK_FAILED>; // the card's fault, the errno; the device-side path

// A file or archive whose bytes the next progress messages count: its size in
// wParam, its name in lParam (so always sent; a front end keeps a copy).
template <UINT Message>
struct AmountBeginNote {
    static constexpr UINT kMessage = Message;
    static constexpr Delivery kDelivery = Delivery::Sent;
    static constexpr bool kCarriesPointer = true;

    long long total = 0;
    std::string name;

    MessageParams Pack() const { return {static_cast<WPARAM>(total), reinterpret_cast<LPARAM>(name.c_str())}; }
    static AmountBeginNote Unpack(WPARAM wParam, LPARAM lParam)
    {
        const auto* chars = reinterpret_cast<const char*>(lParam);
        return {static_cast<long long>(wParam), chars != nullptr ? std::string(chars) : std::string()};
    }
};

// Copy and check count the bytes that go to and come from the card, across
// all their files (the file counts above keep counting files).
using CopyAmountNote = AmountBeginNote<WM_COPY_AMOUNT>;
using CopyBytesNote = NumberNote<WM_COPY_BYTES, Delivery::Posted>; // value: bytes written
using CopyFlushNote = EmptyNote<WM_COPY_FLUSH, Delivery::Sent>;
using CheckAmountNote = AmountBeginNote<WM_CHECK_AMOUNT>;
using CheckBytesNote = NumberNote<WM_CHECK_BYTES, Delivery::Posted>; // value: bytes read
// A file of the card check: code: its CARD_FILE_* state, text: its path on
// the card ("SCDB/TW_ULDB.bin").
using CardFileNote = TextNote<WM_CARD_FILE>;

// What the card check found of one file of the server's current set:
// current: the card's file was read in full and holds the current file's bytes;
// outdated: read in full, but another length or other bytes;
// missing: the card has no file of that name;
// damaged: the card's file cannot be read in full (it does not open, a read
// fails, or it ends before its length), is no regular file, or is empty
// where the current file is not (a copy that never got its data).
inline constexpr int CARD_FILE_CURRENT = 0;
inline constexpr int CARD_FILE_OUTDATED = 1;
inline constexpr int CARD_FILE_MISSING = 2;
inline constexpr int CARD_FILE_DAMAGED = 3;

using DownloadFileNote = AmountBeginNote<WM_DOWNLOAD_FILE>;
using DownloadProgressNote = NumberNote<WM_DOWNLOAD_PROGRESS, Delivery::Posted>; // value: bytes received
using UnpackBeginNote = AmountBeginNote<WM_UNPACK_BEGIN>;
using UnpackProgressNote = NumberNote<WM_UNPACK_PROGRESS, Delivery::Posted>; // value: bytes read

inline constexpr int FLOW_RESULT_OK = 0;
inline constexpr int FLOW_RESULT_DOWNLOAD_FAILED = 1;
inline constexpr int FLOW_RESULT_DEVICE_NOT_READY = 2;
inline constexpr int FLOW_RESULT_FORMAT_FAILED = 4;
inline constexpr int FLOW_RESULT_COPY_FAILED = 5;
inline constexpr int FLOW_RESULT_CHECK_FAILED = 6;
// The resource archive could not be unpacked: the card is left untouched.
inline constexpr int FLOW_RESULT_UNPACK_FAILED = 7;
// The format left the card unmounted (blank, or as it was) and it could not be
// mounted again: the user has to take it out and insert it again.
inline constexpr int FLOW_RESULT_CARD_NOT_MOUNTED = 8;
// The card refuses writes (its lock switch, a read-only disk or mount): it
// was refused before anything was downloaded or changed.
inline constexpr int FLOW_RESULT_WRITE_PROTECTED = 9;
// The card check: some file of the current set is outdated or missing (none
// damaged); an update puts them right.
inline constexpr int FLOW_RESULT_CARD_OUTDATED = 10;
// The card check: some file cannot be read from the card (see
// CARD_FILE_DAMAGED); whatever else it found.
inline constexpr int FLOW_RESULT_CARD_DAMAGED = 11;

// The card does not keep what it accepted: a file read back from its medium
// after a successful, flushed copy is not what was written, or the format
// helper's probe found that the card holds less than it claims (a failing or
// counterfeit card). Another try with the same card would end the same way.
inline constexpr int FLOW_RESULT_CARD_LOST_DATA = 12;

// The card is mounted for another user (a FUSE mount without allow_other,
// a folder this user may not write): refused by the detection before
// anything is downloaded, or met by the copy or check; it has to be mounted
// for this user.
inline constexpr int FLOW_RESULT_CARD_NOT_ACCESSIBLE = 13;
// The administrator's authentication that the format needs was refused or
// dismissed (pkexec's own statuses): nothing was formatted, the card is as it was.
inline constexpr int FLOW_RESULT_NOT_AUTHORIZED = 14;
