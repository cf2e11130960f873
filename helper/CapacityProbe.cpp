#include "helper/CapacityProbe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kBase = kMiB;
constexpr int kSpread = 8;

std::uint64_t AlignDown(std::uint64_t offset)
{
    return offset / CapacityProbe::kBlock * CapacityProbe::kBlock;
}

// Block-aligned memory, as direct I/O wants it.
struct FreeBlocks {
    void operator()(char* blocks) const { std::free(blocks); }
};
using Blocks = std::unique_ptr<char[], FreeBlocks>;

Blocks AllocateBlocks(std::size_t count)
{
    return Blocks(static_cast<char*>(std::aligned_alloc(CapacityProbe::kBlock, count * CapacityProbe::kBlock)));
}

// A marker: its offset and the probe's nonce, then bytes that follow from
// both, so that no two markers (nor an earlier probe's) are alike.
void FillMarker(char* block, std::uint64_t offset, std::uint64_t nonce)
{
    static constexpr char kTag[16] = "FENROW-CAPACITY";
    std::memcpy(block, kTag, sizeof kTag);
    std::memcpy(block + 16, &offset, sizeof offset);
    std::memcpy(block + 24, &nonce, sizeof nonce);
    std::uint64_t state = (offset ^ nonce) | 1;
    for (std::size_t at = 32; at < CapacityProbe::kBlock; at += sizeof state) {
        state ^= state << 13; // xorshift64
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block + at, &state, sizeof state);
    }
}

} // namespace

std::vector<std::uint64_t> CapacityProbe::MarkerOffsets(std::uint64_t size)
{
    std::vector<std::uint64_t> offsets;
    if (size < kSmallest)
        return offsets;
    const auto add = [&offsets](std::uint64_t offset) {
        if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
            offsets.push_back(offset);
    };
    add(kBase);
    for (std::uint64_t step = kMiB; kBase + step + kBlock <= size; step *= 2)
        add(kBase + step);
    for (int part = 1; part < kSpread; ++part)
        add(AlignDown(size / kSpread * part));
    add(AlignDown(size - kBlock));
    return offsets;
}

ProbeVerdict CapacityProbe::Probe(CardBlocks& blocks, std::uint64_t size, std::uint64_t nonce, const Keeper& keep)
{
    ProbeVerdict verdict;
    const std::vector<std::uint64_t> offsets = MarkerOffsets(size);
    verdict.markers = offsets.size();
    if (offsets.empty())
        return verdict;
    const Blocks saved = AllocateBlocks(offsets.size());
    const Blocks marker = AllocateBlocks(2);
    if (!saved || !marker) {
        verdict.error = ENOMEM;
        return verdict;
    }
    char* const expected = marker.get();
    char* const found = marker.get() + kBlock;
    // Everything the markers will overwrite is read before the first write:
    // two offsets that land on one block then keep the same original.
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if ((verdict.error = blocks.Read(offsets[i], saved.get() + i * kBlock)) != 0)
            return verdict; // nothing written yet
    }
    if (keep) {
        ProbeRecord record{nonce, offsets, std::string(saved.get(), offsets.size() * kBlock)};
        if ((verdict.keepError = keep(record)) != 0)
            return verdict;
    }
    // A write that failed may still have reached the medium: it counts as
    // written, so that its block is put back too.
    std::size_t written = 0;
    for (; written < offsets.size() && verdict.error == 0; ++written) {
        FillMarker(expected, offsets[written], nonce);
        verdict.error = blocks.Write(offsets[written], expected);
    }
    if (verdict.error == 0)
        verdict.error = blocks.Flush();
    for (std::size_t i = 0; i < offsets.size() && verdict.error == 0; ++i) {
        FillMarker(expected, offsets[i], nonce);
        if ((verdict.error = blocks.Read(offsets[i], found)) != 0)
            break;
        if (std::memcmp(expected, found, kBlock) != 0) {
            verdict.firstLost = verdict.lost == 0 ? offsets[i] : std::min(verdict.firstLost, offsets[i]);
            ++verdict.lost;
        }
    }
    // Put back what was there, also after a failure: every block that may
    // have been written.
    int restored = 0;
    for (std::size_t i = 0; i < written; ++i) {
        if (int error = blocks.Write(offsets[i], saved.get() + i * kBlock); error != 0 && restored == 0)
            restored = error;
    }
    if (restored == 0)
        restored = blocks.Flush();
    verdict.restored = restored == 0;
    if (verdict.error == 0)
        verdict.error = restored;
    return verdict;
}

CapacityProbe::PutBackResult CapacityProbe::PutBack(CardBlocks& blocks, const ProbeRecord& record)
{
    PutBackResult result;
    const Blocks buffers = AllocateBlocks(3);
    if (!buffers || record.saved.size() != record.offsets.size() * kBlock) {
        result.error = buffers ? EINVAL : ENOMEM;
        return result;
    }
    char* const found = buffers.get();
    char* const marker = buffers.get() + kBlock;
    char* const original = buffers.get() + 2 * kBlock;
    const auto holdsAMarker = [&] {
        return std::any_of(record.offsets.begin(), record.offsets.end(), [&](std::uint64_t offset) {
            FillMarker(marker, offset, record.nonce);
            return std::memcmp(marker, found, kBlock) == 0;
        });
    };
    for (std::size_t i = 0; i < record.offsets.size(); ++i) {
        if ((result.error = blocks.Read(record.offsets[i], found)) != 0)
            return result;
        if (!holdsAMarker())
            continue;
        std::memcpy(original, record.saved.data() + i * kBlock, kBlock);
        if ((result.error = blocks.Write(record.offsets[i], original)) != 0)
            return result;
        ++result.blocks;
    }
    result.error = blocks.Flush();
    return result;
}
