#pragma once
// Whether a card holds what it claims, found in a few seconds before a format
// spends the user's time on it. A counterfeit card reports more capacity than
// its flash has: what is written past the real size wraps onto lower
// addresses (the controller ignores the high address bits, so the real size
// is a power of two) or is dropped. A failing card loses data the same way.
//
// Markers of one block, each naming its own offset, are written at offsets
// spread over the claimed size, the device's write cache is flushed, and each
// is read back past every cache. The markers stand at 1 MiB and at 1 MiB plus
// every power of two from 1 MiB up (a wrap at any power of two sends all the
// markers above it onto the one at 1 MiB), at every eighth of the size, and
// in the last block (a card that drops what lies beyond its real size gives
// that one back wrong). What the markers overwrote is read first and put back
// at the end, whatever the outcome, so the card keeps its data either way.
// A card that wraps at a size that is not a power of two keeps each marker
// where it reads it back and passes; the check after the copy still finds it.
//
// About 25 markers on a card of 64 GiB: each block read twice and written
// twice, 50 random writes of 4 KiB in all.
#include "helper/ProbeJournal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The blocks of a device as the probe uses them: reads and writes of one
// aligned block at a byte offset that reach the medium, and a flush of the
// device's write cache. Each gives 0 or an errno.
class CardBlocks {
public:
    virtual ~CardBlocks() = default;
    virtual int Read(std::uint64_t offset, char* block) = 0;
    virtual int Write(std::uint64_t offset, const char* block) = 0;
    virtual int Flush() = 0;
};

struct ProbeVerdict {
    std::size_t markers = 0;
    std::size_t lost = 0;        // markers that read back otherwise than written
    std::uint64_t firstLost = 0; // the lowest offset among them
    int error = 0;               // the errno of a read, write or flush that failed
    int keepError = 0;           // the errno of keeping the record: nothing was written
    bool restored = false;       // every block written was put back and flushed

    // The card kept every marker (a card that fails a read or write does not).
    bool Holds() const { return lost == 0 && error == 0; }
};

class CapacityProbe {
public:
    static constexpr std::size_t kBlock = 4096;
    // Devices smaller than this are not probed (no card is).
    static constexpr std::uint64_t kSmallest = 4ull << 20;

    // The offsets of the markers on a device of size bytes, in the order
    // they are written; empty for a device below kSmallest.
    static std::vector<std::uint64_t> MarkerOffsets(std::uint64_t size);

    // Keeps the record of what the markers will overwrite where it outlives
    // the probe (CProbeJournal::Save): 0 or an errno.
    using Keeper = std::function<int(const ProbeRecord&)>;

    // Writes the markers, reads them back and puts back what they overwrote.
    // nonce tells this probe's markers from any an earlier probe left. keep,
    // when given, gets the record before the first marker is written; when
    // it fails nothing is written (keepError).
    static ProbeVerdict Probe(CardBlocks& blocks, std::uint64_t size, std::uint64_t nonce, const Keeper& keep = {});

    struct PutBackResult {
        std::size_t blocks = 0; // blocks that held one of the record's markers and were put back
        int error = 0;          // the errno of a read, write or flush that failed
    };
    // Puts back what a probe that did not end had overwritten: each block of
    // the record that still holds one of its markers (any of its offsets,
    // with its nonce: a card that wraps shows one marker at another's place)
    // gets the original back; other blocks are left as they are.
    static PutBackResult PutBack(CardBlocks& blocks, const ProbeRecord& record);
};
