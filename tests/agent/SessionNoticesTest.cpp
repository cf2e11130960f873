#include "agent/SessionNotices.h"

#include <gtest/gtest.h>

// Servers read the body as markup: a file name or a card label with its
// characters must show as written, not as a tag.
TEST(SessionNotices, BodiesAreEscapedForServersThatReadMarkup)
{
    EXPECT_EQ(CSessionNotices::PlainForMarkup(QStringLiteral("SD卡<b>A&B</b> > 1")),
              QStringLiteral("SD卡&lt;b&gt;A&amp;B&lt;/b&gt; &gt; 1"));
    EXPECT_EQ(CSessionNotices::PlainForMarkup(QStringLiteral("過期:SCDB/TW_ULDB.bin")),
              QStringLiteral("過期:SCDB/TW_ULDB.bin"));
}
