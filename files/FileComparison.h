#pragma once
// The byte comparison behind the check: a staged file against its copy on the
// card, in fixed chunks so that memory stays the same whatever the files' size.
#include "platform/Types.h"

#include <string>

// 1 when both files have the same length and bytes. The lengths are compared
// first, without reading; then both files chunk by chunk up to the first
// difference. The device file's cached pages are dropped before it is read,
// so that it comes from the device. A file that does not open counts as
// empty; one that cannot be read in full, or a comparison that cannot get its
// buffers, makes the pair different. Never throws.
//
// readError, when given, tells a pair that differs from a pair that could not
// be compared: 0 for different lengths or bytes (a missing file among them),
// else the errno of the open, length or read that failed (EIO from a card's
// bad sector), or ENOMEM when the buffers could not be had.
BOOL FilesEqual(const std::string& staged, const std::string& device, int* readError = nullptr) noexcept;
