// The capacity probe the format helper runs before mkfs.fat: on cards kept in
// memory that hold what they claim, wrap past their real size onto lower
// addresses (at a power of two, as counterfeit cards' controllers do), drop
// what lies beyond it, or fail a write; and on a real loop device.
#include "support/DeviceTestSupport.h"

#include "helper/CapacityProbe.h"
#include "helper/DeviceBlocks.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::size_t kBlock = CapacityProbe::kBlock;

// A card in memory: the blocks it was given, every other block holding bytes
// that follow from where it really lies (what a card full of the user's data
// would give back).
class MemoryCard : public CardBlocks {
public:
    enum class Kind { Honest, Wraps, Drops };

    // real: what the flash holds; start: where the probed device (a
    // partition) begins on the card, which is what wraps.
    MemoryCard(Kind kind, std::uint64_t real, std::uint64_t start = 0) : m_kind(kind), m_real(real), m_start(start) {}

    int Read(std::uint64_t offset, char* block) override
    {
        ++reads;
        const std::uint64_t where = m_start + offset;
        if (m_kind == Kind::Drops && where >= m_real) {
            std::memset(block, 0, kBlock);
            return 0;
        }
        const std::string content = Block(Place(where));
        std::memcpy(block, content.data(), kBlock);
        return 0;
    }
    int Write(std::uint64_t offset, const char* block) override
    {
        ++writes;
        if (offset == failWritesAt && !storeFailedWrite)
            return EIO;
        const std::uint64_t where = m_start + offset;
        if (m_kind == Kind::Drops && where >= m_real)
            return 0;
        m_written[Place(where)].assign(block, kBlock);
        return offset == failWritesAt ? EIO : 0;
    }
    int Flush() override
    {
        ++flushes;
        return 0;
    }

    // The block at a physical place, as the card holds it now.
    std::string Block(std::uint64_t place) const
    {
        const auto written = m_written.find(place);
        if (written != m_written.end())
            return written->second;
        return Untouched(place);
    }
    static std::string Untouched(std::uint64_t place)
    {
        std::string content(kBlock, '\0');
        for (std::size_t at = 0; at + sizeof place <= kBlock; at += sizeof place) {
            const std::uint64_t word = place * 0x100000001B3ull + at;
            std::memcpy(content.data() + at, &word, sizeof word);
        }
        return content;
    }
    // Every block the probe wrote holds what it held before.
    bool Unchanged() const
    {
        return std::all_of(m_written.begin(), m_written.end(),
                           [](const auto& written) { return written.second == Untouched(written.first); });
    }

    std::uint64_t failWritesAt = ~0ull;
    // The failing write reaches the medium before it reports its error (a
    // card that stored the block and then timed out, a short write).
    bool storeFailedWrite = false;
    int reads = 0;
    int writes = 0;
    int flushes = 0;

private:
    std::uint64_t Place(std::uint64_t where) const { return m_kind == Kind::Wraps ? where % m_real : where; }

    Kind m_kind;
    std::uint64_t m_real;
    std::uint64_t m_start;
    std::map<std::uint64_t, std::string> m_written;
};

std::uint64_t Nonce()
{
    return 0x5EED5EED12345678ull;
}

} // namespace

TEST(CapacityProbe, FindsACardThatHoldsLessThanItClaimsAndLeavesEveryCardAsItWas)
{
    struct Case {
        const char* what;
        MemoryCard::Kind kind;
        std::uint64_t claimed;
        std::uint64_t real;
        std::uint64_t start; // of the probed partition on the card
        bool holds;
    } cases[] = {
        {"an honest 1 GiB card", MemoryCard::Kind::Honest, kGiB, kGiB, 0, true},
        {"an honest 64 GiB card, its partition at 1 MiB", MemoryCard::Kind::Honest, 64 * kGiB, 64 * kGiB, kMiB, true},
        {"1 GiB claimed, 64 MiB that wrap", MemoryCard::Kind::Wraps, kGiB, 64 * kMiB, 0, false},
        {"64 GiB claimed, 8 GiB that wrap, its partition at 1 MiB", MemoryCard::Kind::Wraps, 64 * kGiB, 8 * kGiB, kMiB,
         false},
        {"32 GiB claimed, 16 GiB that wrap", MemoryCard::Kind::Wraps, 32 * kGiB, 16 * kGiB, 0, false},
        {"64 GiB claimed, 60 GiB and the rest dropped", MemoryCard::Kind::Drops, 64 * kGiB, 60 * kGiB, 0, false},
        {"1 GiB claimed, 64 MiB and the rest dropped", MemoryCard::Kind::Drops, kGiB, 64 * kMiB, kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryCard card(c.kind, c.real, c.start);
        const std::uint64_t size = c.claimed - c.start;
        const ProbeVerdict verdict = CapacityProbe::Probe(card, size, Nonce());
        EXPECT_EQ(verdict.Holds(), c.holds);
        EXPECT_EQ(verdict.error, 0);
        EXPECT_EQ(verdict.markers, CapacityProbe::MarkerOffsets(size).size());
        if (!c.holds) {
            EXPECT_GT(verdict.lost, 0u);
            // Nothing below the real size is lost on a card that drops.
            if (c.kind == MemoryCard::Kind::Drops) {
                EXPECT_GE(verdict.firstLost + c.start, c.real);
            }
        }
        EXPECT_TRUE(card.Unchanged()) << "the probe did not put back what its markers overwrote";
        // Each marker: read, written, read back, put back; one flush for the
        // markers, one for what they overwrote.
        EXPECT_EQ(card.writes, static_cast<int>(2 * verdict.markers));
        EXPECT_EQ(card.reads, static_cast<int>(2 * verdict.markers));
        EXPECT_EQ(card.flushes, 2);
    }
}

TEST(CapacityProbe, AFailingWriteIsAVerdictAndWhatWasWrittenIsPutBack)
{
    const auto offsets = CapacityProbe::MarkerOffsets(kGiB);
    ASSERT_GT(offsets.size(), 4u);
    // A write that failed may still have stored its marker: its block is put
    // back too, and it is the last one written.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "the failing write stored its block" : "the failing write stored nothing");
        MemoryCard card(MemoryCard::Kind::Honest, kGiB);
        card.failWritesAt = offsets[3];
        card.storeFailedWrite = stored;
        const ProbeVerdict verdict = CapacityProbe::Probe(card, kGiB, Nonce());
        EXPECT_FALSE(verdict.Holds());
        EXPECT_EQ(verdict.error, EIO);
        EXPECT_TRUE(card.Unchanged()) << "a block the probe wrote was not put back";
        EXPECT_EQ(card.Block(offsets[4]), MemoryCard::Untouched(offsets[4])) << "a marker went on after the failure";
    }
}

// A few seconds on a card of real speed: the markers stay few, inside the
// device, one block each and aligned to it.
TEST(CapacityProbe, PlacesFewAlignedMarkersInsideTheDevice)
{
    EXPECT_TRUE(CapacityProbe::MarkerOffsets(CapacityProbe::kSmallest - kBlock).empty());
    for (std::uint64_t size : {CapacityProbe::kSmallest, 300 * kMiB, kGiB - kMiB, 64 * kGiB, 1024 * kGiB + 12345}) {
        SCOPED_TRACE(size);
        const auto offsets = CapacityProbe::MarkerOffsets(size);
        EXPECT_LE(offsets.size(), 40u);
        for (std::uint64_t offset : offsets) {
            EXPECT_EQ(offset % kBlock, 0u);
            EXPECT_LE(offset + kBlock, size);
        }
        EXPECT_EQ(offsets.back(), (size - kBlock) / kBlock * kBlock) << "the last block is not probed";
    }
    EXPECT_EQ(CapacityProbe::MarkerOffsets(64 * kGiB).size(), 25u);
}

// Through a real block device, with direct I/O: an honest device holds, and
// every byte of it is what it was.
TEST(CapacityProbe, ARealDeviceHoldsAndKeepsItsBytes)
{
    const std::string why = LoopCard::WhyUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    LoopCard card(64, true);
    ASSERT_TRUE(card.Ready());
    ASSERT_TRUE(card.Unmount());
    std::string before;
    ASSERT_TRUE(RunProcess({"sha256sum", card.Device()}, &before).Succeeded());
    DeviceBlocks blocks(card.Device());
    ASSERT_EQ(blocks.OpenError(), 0);
    EXPECT_EQ(blocks.Size(), 64 * kMiB);
    const ProbeVerdict verdict = CapacityProbe::Probe(blocks, blocks.Size(), Nonce());
    EXPECT_TRUE(verdict.Holds()) << verdict.lost << " lost, error " << verdict.error;
    EXPECT_GT(verdict.markers, 10u);
    // Held exclusively while the probe has it: no mount comes in between.
    DeviceBlocks second(card.Device());
    EXPECT_EQ(second.OpenError(), EBUSY);
    std::string after;
    ASSERT_TRUE(RunProcess({"sha256sum", card.Device()}, &after).Succeeded());
    EXPECT_EQ(after, before);
}
