/*
 * Checks three pieces of task behaviour without starting a flow: class identity through runtime
 * class records, the bounded name buffer, and the fields that Abort and Reset change. Each test
 * builds its tasks on the stack and reads their public fields directly.
 */
#include "engine/FinalTask.h"
#include "engine/TaskFlow.h"

#include <gtest/gtest.h>
#include <string>

TEST(RuntimeClass, NamesAndKinds)
{
    CFinalTask final;
    EXPECT_STREQ(final.GetRuntimeClass()->m_lpszClassName, "CFinalTask");
    EXPECT_TRUE(final.IsKindOf(RUNTIME_CLASS(CFinalTask)));
    EXPECT_TRUE(final.IsKindOf(RUNTIME_CLASS(CTask)));
    EXPECT_TRUE(final.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(final.IsKindOf(RUNTIME_CLASS(CTaskFlow)));
    EXPECT_FALSE(final.IsKindOf(nullptr));

    CTask plain;
    EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(CFinalTask)));
    EXPECT_STREQ(RUNTIME_CLASS(CTaskFlow)->m_lpszClassName, "CTaskFlow");
}

TEST(Task, NameIsBoundedWithoutSplittingACharacter)
{
    CTask task;
    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "更";
    // The character takes three bytes in UTF-8, so 300 bytes go in. The stored length must be a
    // multiple of three, below the buffer size and at least 63 * 3 - 3 = 186.
    task.SetName(chinese);
    std::string stored = task.m_szName;
    EXPECT_EQ(stored.size() % 3, 0u);
    EXPECT_LT(stored.size(), sizeof task.m_szName);
    EXPECT_EQ(stored, chinese.substr(0, stored.size()));
    EXPECT_GE(stored.size(), 63u * 3u - 3u);
}

TEST(Task, AbortAndResetTouchOnlyTheirFields)
{
    CTask task;
    EXPECT_EQ(task.Abort(), FALSE); // no event to signal
    EXPECT_TRUE(task.m_bAbort);

    CFinalTask final;
    // Created unsignalled, so the first wait can succeed only through Abort.
    final.m_hEvent = CreateEvent(FALSE, FALSE, "更新結束");
    EXPECT_EQ(final.Abort(), TRUE);
    EXPECT_EQ(WaitForSingleObject(final.m_hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(final.m_hEvent, 0), WAIT_TIMEOUT); // auto-reset

    HANDLE kept = final.m_hEvent;
    final.SetName("x");
    final.m_bLast = TRUE;
    final.Reset();
    EXPECT_EQ(final.m_hEvent, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(final.m_bLast);
    EXPECT_FALSE(final.m_bAbort);
    EXPECT_STREQ(final.m_szName, "");
    CloseHandle(kept); // the base reset forgets the handle without closing it
}
