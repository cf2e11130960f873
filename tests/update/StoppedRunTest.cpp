// What a stopped run leaves on the card, by the mode and the task that had
// begun last.
#include "update/StoppedRun.h"

#include "update/CardCheckTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileCounterTask.h"
#include "update/FileDownloadTask.h"
#include "update/FileUpdateTaskflow.h"
#include "update/SDDetectorTask.h"
#include "update/UnRARTask.h"

#include <gtest/gtest.h>

// Each row gives a mode and the task that had begun last, and expects what CardAfterStopOf says of
// the card. In the points and firmware modes the card counts as partly updated once the copier has
// begun. In a rebuild it counts as formatted from the format task on, so the same copier gives
// kPartly in one mode and kFormatted in the other.
TEST(StoppedRun, TheCardIsTouchedOnlyFromTheCopyOnOrARebuildsFormatOn)
{
    CFileUpdateTaskflow flow;
    const auto task = [&flow](const CRuntimeClass* cls) { return flow.FindTask(cls); };
    constexpr auto kUnchanged = CardAfterStop::Unchanged;
    constexpr auto kPartly = CardAfterStop::PartlyUpdated;
    constexpr auto kFormatted = CardAfterStop::FormattedPartly;
    const struct {
        int mode;
        const CRuntimeClass* lastBegun; // null: no task had begun
        CardAfterStop card;
    } cases[] = {
        {UPDATE_MODE_POINTS, nullptr, kUnchanged},
        {UPDATE_MODE_POINTS, RUNTIME_CLASS(CSDDetectorTask), kUnchanged},
        {UPDATE_MODE_POINTS, RUNTIME_CLASS(CFileDownloadTask), kUnchanged},
        {UPDATE_MODE_POINTS, RUNTIME_CLASS(CFileCopier), kPartly},
        {UPDATE_MODE_FIRMWARE, RUNTIME_CLASS(CFileComparisonTask), kPartly},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CFileDownloadTask), kUnchanged},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CUnRARTask), kUnchanged},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CDiskFormatTask), kFormatted},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CFileCounterTask), kFormatted},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CFileCopier), kFormatted},
        {UPDATE_MODE_REBUILD, RUNTIME_CLASS(CFileComparisonTask), kFormatted},
        // The card check only reads.
        {UPDATE_MODE_CHECK, RUNTIME_CLASS(CCardCheckTask), kUnchanged},
        {UPDATE_MODE_CHECK, RUNTIME_CLASS(CUnRARTask), kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + (c.lastBegun ? c.lastBegun->m_lpszClassName : "none"));
        const CTask* lastBegun = c.lastBegun == nullptr ? nullptr : task(c.lastBegun);
        // A class the flow does not own comes back null, which CardAfterStopOf would take for "no
        // task had begun". A kUnchanged row could then pass without testing its task, so the
        // lookup is checked first.
        ASSERT_TRUE(c.lastBegun == nullptr || lastBegun != nullptr);
        EXPECT_EQ(CardAfterStopOf(c.mode, lastBegun), c.card);
    }
    // Each state has its own words, and every log line says that the run stopped.
    for (const CardAfterStop card : {kUnchanged, kPartly, kFormatted}) {
        // rfind with position 0 can match only at the start, so a result of 0 means that the line
        // begins with this prefix.
        EXPECT_EQ(std::string(StoppedRunLogLine(card)).rfind("Update stopped before its end! ", 0), 0u);
        // kUnchanged is compared with kPartly, and the other two states with kUnchanged.
        EXPECT_NE(StoppedRunText(card), StoppedRunText(card == kUnchanged ? kPartly : kUnchanged));
        EXPECT_NE(StopQuestionText("檔案複製中", card).find("檔案複製中"), std::string::npos);
    }
}
