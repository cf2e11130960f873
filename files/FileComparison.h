#pragma once
// The byte comparison behind the check: a staged file against its copy on the
// card, in fixed chunks so that memory stays the same whatever the files' size.
#include <string>

// True when both files have the same length and bytes. The lengths are compared
// first, without reading; then both files chunk by chunk up to the first
// difference. The device file's cached pages are dropped before it is read,
// so that it comes from the device. A file that does not open counts as
// empty; one that cannot be read in full, or a comparison that cannot get its
// buffers, makes the pair different. Never throws.
bool FilesEqual(const std::string& staged, const std::string& device) noexcept;
