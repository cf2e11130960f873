#pragma once
// Told the bytes of a file that a copy or comparison has just moved on (a
// chunk at a time), so that a long file shows progress while it goes.
#include <functional>

using ByteProgress = std::function<void(long long bytes)>;
