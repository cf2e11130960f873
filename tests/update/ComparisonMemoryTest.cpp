// What the comparison holds in memory, seen from the allocator: this program
// replaces the global operator new, measures the bytes held at once and can
// refuse large blocks as a machine short of memory would.
#include "FileTaskFixture.h"
#include "support/FlowRun.h"

#include "files/FileComparison.h"
#include "update/FileComparisonTask.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <unistd.h>

namespace {

std::atomic<size_t> g_held{0};
// Highest value g_held has reached since the last AllocatorProbe was made, which resets it.
std::atomic<size_t> g_peakHeld{0};
std::atomic<size_t> g_refuseFrom{0}; // 0: refuse nothing

void* Allocate(size_t size)
{
    const size_t refuseFrom = g_refuseFrom.load();
    // Refusing before malloc leaves both counters untouched, so a refused block never shows up in
    // the peak.
    if (refuseFrom != 0 && size >= refuseFrom)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // must return a real pointer even for size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    // Counts the usable size, not the requested one: Release gets only the pointer and must
    // subtract exactly what was added.
    const size_t held = g_held += malloc_usable_size(block);
    // A failed exchange reloads peak with the current value, so the loop ends once this thread has
    // stored its figure or another has stored one at least as high.
    for (size_t peak = g_peakHeld.load(); held > peak && !g_peakHeld.compare_exchange_weak(peak, held);) {
    }
    return block;
}

void Release(void* block) noexcept
{
    if (block == nullptr)
        return;
    g_held -= malloc_usable_size(block);
    std::free(block);
}

// Measures from now on, and refuses blocks from refuseFrom bytes on (0: none)
// until it goes.
class AllocatorProbe {
public:
    explicit AllocatorProbe(size_t refuseFrom = 0) : m_start(g_held.load())
    {
        // Starting the peak at the bytes already held makes PeakGrowth count only what comes on
        // top of them.
        g_peakHeld = m_start;
        g_refuseFrom = refuseFrom;
    }
    ~AllocatorProbe() { g_refuseFrom = 0; }
    size_t PeakGrowth() const { return g_peakHeld.load() - m_start; }

private:
    size_t m_start;
};

} // namespace

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Release(block);
}
void operator delete[](void* block) noexcept
{
    Release(block);
}
void operator delete(void* block, size_t) noexcept
{
    Release(block);
}
void operator delete[](void* block, size_t) noexcept
{
    Release(block);
}

TEST(ComparisonMemory, ALargeFileIsComparedInBoundedMemory)
{
    TempDir dir;
    // Two sparse files of 512 MiB against a limit of 4 MiB: holding even one hundredth of a file
    // would fail the test. The probe is made after the files, so setting them up is not measured.
    const off_t length = off_t{512} << 20;
    WriteSparseFile(dir / "staged", length);
    WriteSparseFile(dir / "device", length);
    AllocatorProbe probe;
    EXPECT_TRUE(FilesEqual(dir / "staged", dir / "device"));
    EXPECT_LE(probe.PeakGrowth(), size_t{4} << 20);
}

class ComparisonShortOfMemory : public FileTaskFixture {};

TEST_F(ComparisonShortOfMemory, FailsTheCheckInsteadOfEndingTheProgram)
{
    std::string firmware(3 << 20, 'f');
    Stage("KRM51app.bin", firmware);
    PutOnDevice("KRM51app.bin", firmware);
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    {
        // From 1 MiB on blocks are refused. The 3 MiB string is built before the probe, which
        // would refuse it too, and the probe's scope closes before the expectations below allocate
        // anything.
        AllocatorProbe probe(size_t{1} << 20);
        // The two files are identical, so false can only mean that the comparison failed, and it
        // must say so without letting bad_alloc out.
        EXPECT_FALSE(FilesEqual(Staged("KRM51app.bin"), OnDevice("KRM51app.bin")));
        OwnedTask<CFileComparisonTask>(m_flow).Run();
    }
    EXPECT_FALSE(OwnedTask<CFileComparisonTask>(m_flow).m_bCheckOK);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_CHECK_FAILED);
    auto failed = MessagesOf(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, OnDevice("KRM51app.bin"));
    EXPECT_TRUE(std::filesystem::exists(Staged("KRM51app.bin")));
}
