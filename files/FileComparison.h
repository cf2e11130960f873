#pragma once
// The byte comparison behind the check: a staged file against its copy on the
// card, in fixed chunks so that memory stays the same whatever the files' size.
#include "files/ByteProgress.h"

#include <string>

// True when both files have the same length and bytes. The lengths are compared
// first, without reading; then both files chunk by chunk up to the first
// difference. The device file's cached pages are dropped before it is read,
// so that it comes from the device, and its access time stays as it was
// where its owner reads it (O_NOATIME). A file that does not open counts as
// empty; one that cannot be read in full, or a comparison that cannot get its
// buffers, makes the pair different. progress hears of every chunk compared.
// Never throws.
//
// readError, when given, tells a pair that differs from a pair that could not
// be compared: 0 for different lengths or bytes (a missing file among them),
// else the errno of the open, length or read that failed (EIO from a card's
// bad sector), or ENOMEM when the buffers could not be had.
bool FilesEqual(const std::string& staged, const std::string& device, const ByteProgress& progress = {},
                int* readError = nullptr) noexcept;

// What a copy on a card holds against the file it should hold, read in full
// from the card (its cached pages dropped first, its access time left as it
// was: the card is only read).
struct CopyComparison {
    enum class Verdict {
        Same,        // read in full: the same length and bytes
        Different,   // read in full: another length or other bytes
        Missing,     // no such file: its name, or a folder on its path, is not there
        Unreadable,  // not a regular file, or it cannot be opened, or a read failed or
                     // ended before the length that its folder entry gives
        NotCompared, // the staged file could not be read, or there was no memory to read
                     // with: nothing is known of the copy
    };
    Verdict verdict = Verdict::NotCompared;
    long long copyLength = -1; // its folder entry's length; -1 when it has none
    long long stagedLength = -1;
};

// Every byte of the copy is read, also after a first difference (only a copy
// read to its end is known to be readable). progress hears of every chunk
// read from the copy. Never throws.
CopyComparison CompareCopy(const std::string& staged, const std::string& copy,
                           const ByteProgress& progress = {}) noexcept;
