#pragma once
#include "platform/Types.h"

#include <string>

// 1 when both files have the same length and bytes. The device file is read
// from the device itself, not from cached pages. A file that cannot be opened
// counts as empty.
BOOL FilesEqual(const std::string& staged, const std::string& device);
