#pragma once
// What fenrow-format and the program that runs it agree on, in one place:
// the helper's exit statuses, and the format statuses the program keeps for a
// format, logs ("Failed to format the disk, the error code is N") and shows.
//
// The helper's exit statuses are its own, each with one meaning: 0, or a
// number from 238 up. mkfs.fat's status never passes through (it exits 1 for
// whatever it refuses, and a shell reports a killed one as 128 + signal), so
// that neither can be read as one of the helper's; the helper says on its
// standard output what mkfs.fat said. fenrow-format(8) lists them for users,
// and a test holds that list against kFormatExits.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A format's status in the program. Besides these, 0: formatted.
// The format program ran and failed: mkfs.fat in the helper, or the disk
// service's own format.
inline constexpr int FORMAT_PROGRAM_FAILED = 1;
// The helper's refusals and failures: nothing was formatted.
inline constexpr int FORMAT_ERROR_NO_VOLUME = -1;        // no mount at the root
inline constexpr int FORMAT_ERROR_NOT_BLOCK_DEVICE = -2; // no block device under /dev to trust
inline constexpr int FORMAT_ERROR_NOT_REMOVABLE = -3;    // also a dm or md device
inline constexpr int FORMAT_ERROR_SYSTEM_DISK = -4;      // or no mount table to tell
inline constexpr int FORMAT_ERROR_UNMOUNT = -5;
inline constexpr int FORMAT_ERROR_DEVICE_BUSY = -6; // a process still holds the device
inline constexpr int FORMAT_ERROR_NO_PROGRAM = -7;  // mkfs.fat could not be started
inline constexpr int FORMAT_ERROR_REMOUNT = -8;     // the card could not be mounted again
// The program's own: the elevation was refused or cancelled; the helper could
// not be run, was killed, or ended with a status that is not one of its own.
inline constexpr int FORMAT_ERROR_NOT_AUTHORIZED = -9;
inline constexpr int FORMAT_ERROR_NO_HELPER = -10;
inline constexpr int FORMAT_ERROR_DEVICE_IN_USE = -11;   // --device: mounted, claimed or stacked on
inline constexpr int FORMAT_ERROR_CARD_LOSES_DATA = -12; // the probe found it holds less than it claims
inline constexpr int FORMAT_ERROR_INTERRUPTED = -13;     // a signal came before mkfs.fat; nothing changed
inline constexpr int FORMAT_ERROR_DISK_CHANGED = -14;    // the node reached another disk than the proven one
// The disk at the card's root (or the device named) is not the card the run
// detected: the helper's check, or the program's own before it runs the helper
// or has the disk service unmount the card.
inline constexpr int FORMAT_ERROR_NOT_THE_CARD = -15;
// --flush: the checks passed, the flush of the card's device failed.
inline constexpr int FORMAT_ERROR_FLUSH_FAILED = -16;
// The program's own: a rebuild found files on the card that are not the
// detector's and nobody had confirmed that they may go (the card changed
// since the question, or was never asked about): nothing is formatted.
inline constexpr int FORMAT_STATUS_NOT_CONFIRMED = -20;
// The program's own: the helper it would have run as root is not root's
// alone (its file or a folder above it is another account's, or writable by
// one): it is not run, and nothing is unmounted.
inline constexpr int FORMAT_ERROR_UNSAFE_HELPER = -21;

// fenrow-format's exit statuses.
inline constexpr int FORMAT_EXIT_DONE = 0;
inline constexpr int FORMAT_EXIT_NO_VOLUME = 255;
inline constexpr int FORMAT_EXIT_NOT_BLOCK_DEVICE = 254;
inline constexpr int FORMAT_EXIT_NOT_REMOVABLE = 253;
inline constexpr int FORMAT_EXIT_SYSTEM_DISK = 252;
inline constexpr int FORMAT_EXIT_UNMOUNT_FAILED = 251;
inline constexpr int FORMAT_EXIT_DEVICE_BUSY = 250;
inline constexpr int FORMAT_EXIT_NO_MKFS = 249;
inline constexpr int FORMAT_EXIT_REMOUNT_FAILED = 248;
// 247 and 246 stand for nothing: -9 and -10 are the program's own.
inline constexpr int FORMAT_EXIT_DEVICE_IN_USE = 245;
inline constexpr int FORMAT_EXIT_CARD_LOSES_DATA = 244;
inline constexpr int FORMAT_EXIT_INTERRUPTED = 243;
inline constexpr int FORMAT_EXIT_DISK_CHANGED = 242;
inline constexpr int FORMAT_EXIT_NOT_THE_CARD = 241;
inline constexpr int FORMAT_EXIT_FLUSH_FAILED = 240;
inline constexpr int FORMAT_EXIT_MKFS_FAILED = 239;
inline constexpr int FORMAT_EXIT_USAGE = 238;

struct FormatExit {
    int code;
    const char* name; // as fenrow-format(8) lists it
    // The format status the program takes it for. A helper that does not
    // understand its command line is not the helper the program runs.
    int formatStatus;
};

inline constexpr std::array kFormatExits{
    FormatExit{FORMAT_EXIT_DONE, "DONE", 0},
    FormatExit{FORMAT_EXIT_NO_VOLUME, "NO_VOLUME", FORMAT_ERROR_NO_VOLUME},
    FormatExit{FORMAT_EXIT_NOT_BLOCK_DEVICE, "NOT_BLOCK_DEVICE", FORMAT_ERROR_NOT_BLOCK_DEVICE},
    FormatExit{FORMAT_EXIT_NOT_REMOVABLE, "NOT_REMOVABLE", FORMAT_ERROR_NOT_REMOVABLE},
    FormatExit{FORMAT_EXIT_SYSTEM_DISK, "SYSTEM_DISK", FORMAT_ERROR_SYSTEM_DISK},
    FormatExit{FORMAT_EXIT_UNMOUNT_FAILED, "UNMOUNT_FAILED", FORMAT_ERROR_UNMOUNT},
    FormatExit{FORMAT_EXIT_DEVICE_BUSY, "DEVICE_BUSY", FORMAT_ERROR_DEVICE_BUSY},
    FormatExit{FORMAT_EXIT_NO_MKFS, "NO_MKFS", FORMAT_ERROR_NO_PROGRAM},
    FormatExit{FORMAT_EXIT_REMOUNT_FAILED, "REMOUNT_FAILED", FORMAT_ERROR_REMOUNT},
    FormatExit{FORMAT_EXIT_DEVICE_IN_USE, "DEVICE_IN_USE", FORMAT_ERROR_DEVICE_IN_USE},
    FormatExit{FORMAT_EXIT_CARD_LOSES_DATA, "CARD_LOSES_DATA", FORMAT_ERROR_CARD_LOSES_DATA},
    FormatExit{FORMAT_EXIT_INTERRUPTED, "INTERRUPTED", FORMAT_ERROR_INTERRUPTED},
    FormatExit{FORMAT_EXIT_DISK_CHANGED, "DISK_CHANGED", FORMAT_ERROR_DISK_CHANGED},
    FormatExit{FORMAT_EXIT_NOT_THE_CARD, "NOT_THE_CARD", FORMAT_ERROR_NOT_THE_CARD},
    FormatExit{FORMAT_EXIT_FLUSH_FAILED, "FLUSH_FAILED", FORMAT_ERROR_FLUSH_FAILED},
    FormatExit{FORMAT_EXIT_MKFS_FAILED, "MKFS_FAILED", FORMAT_PROGRAM_FAILED},
    FormatExit{FORMAT_EXIT_USAGE, "USAGE", FORMAT_ERROR_NO_HELPER},
};

// The helper's exit for a status its steps end with; null for one they never
// give (USAGE is the command line's, never a step's).
constexpr const FormatExit* FormatExitOfStatus(int status)
{
    const auto found = std::find_if(kFormatExits.begin(), kFormatExits.end(), [status](const FormatExit& exit) {
        return exit.formatStatus == status && exit.code != FORMAT_EXIT_USAGE;
    });
    return found != kFormatExits.end() ? &*found : nullptr;
}

// The format status that the helper's exit stands for: FORMAT_ERROR_NO_HELPER
// for an exit that is not one of its own.
constexpr int FormatStatusOfExit(int exitCode)
{
    const auto found = std::find_if(kFormatExits.begin(), kFormatExits.end(),
                                    [exitCode](const FormatExit& exit) { return exit.code == exitCode; });
    return found != kFormatExits.end() ? found->formatStatus : FORMAT_ERROR_NO_HELPER;
}

// The card the run detected, as the program hands it to the helper
// ("--card MAJOR:MINOR:SEQUENCE", SEQUENCE "none" where the kernel gives no
// disk sequence numbers): the helper formats that disk or none.
struct CardDisk {
    unsigned major = 0;
    unsigned minor = 0;
    std::optional<std::uint64_t> diskSequence;
};

inline std::string CardArgument(const CardDisk& card)
{
    return std::to_string(card.major) + ":" + std::to_string(card.minor) + ":" +
           (card.diskSequence ? std::to_string(*card.diskSequence) : std::string("none"));
}

// nullopt for text that is no such argument.
inline std::optional<CardDisk> ParseCardArgument(std::string_view text)
{
    const auto number = [&text](auto& value, bool last) {
        const auto end = last ? text.size() : text.find(':');
        if (end == std::string_view::npos || end == 0)
            return false;
        const auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value);
        if (error != std::errc() || ptr != text.data() + end)
            return false;
        text.remove_prefix(last ? end : end + 1);
        return true;
    };
    CardDisk card;
    if (!number(card.major, false) || !number(card.minor, false))
        return std::nullopt;
    if (text == "none")
        return card;
    std::uint64_t sequence = 0;
    if (!number(sequence, true))
        return std::nullopt;
    card.diskSequence = sequence;
    return card;
}
