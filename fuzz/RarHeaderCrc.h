#pragma once
// Recomputes the header checksums of a RAR 4 or RAR 5 archive in place, so
// that mutated archives get past the readers' header checks and reach the
// entries. Bytes that do not start with a RAR signature are left alone.
#include <cstddef>
#include <cstdint>

void FixRarHeaderCrcs(std::uint8_t* data, std::size_t size);
