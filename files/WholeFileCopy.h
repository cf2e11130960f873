#pragma once
// The whole-file copy onto the card: the destination is created exclusively
// (an existing one makes the copy fail), the content, the permission bits and
// the modification time are copied. The data is not flushed here: getting it
// onto the medium is the caller's one flush after many files.
#include "files/ByteProgress.h"
#include "platform/FileDescriptor.h"

#include <functional>
#include <string>

// 0 on success, otherwise the errno of the call that failed. A destination
// that this call created is removed again when the copy fails, so that a
// full card does not keep a cut-off file. progress hears of every chunk
// written.
int CopyWholeFile(const std::string& source, const std::string& destination, const ByteProgress& progress = {});

// Takes the written destination, still open, to close it (a close may be
// where a writeback error shows: closing it is part of the copy).
using WrittenFileCloser = std::function<void(FileDescriptor written, const std::string& destination)>;

// The same, but once the content and attributes are in place, the open
// destination goes to closer instead of being closed here; 0 then means that
// nothing failed so far. A failure before that closes and removes the
// destination here, as above.
int CopyWholeFile(const std::string& source, const std::string& destination, const ByteProgress& progress,
                  const WrittenFileCloser& closer);
