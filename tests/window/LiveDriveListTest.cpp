// The drive list of the real window follows a real card as it is unmounted
// and mounted again while the window is open.
#include "DialogFixture.h"
#include "QtTestSupport.h"
#include "e2e/E2eRig.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class LiveDriveList : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        EnsureApplication();
    }

    void TearDown() override { m_dialog.reset(); }

    TempDir m_app;
    // The window's program lies there: its run's files and log go there.
    ProgramFolderScope m_programFolder{m_app.Path()};
    std::unique_ptr<CFenrowDlg> m_dialog;
    QStringList m_boxes;
};

TEST_F(LiveDriveList, ACardUnmountedAndMountedAgainLeavesAndReturnsWithinASecond)
{
    VirtualCard card;
    // The machine's own mount table; the overlay knows only this card's disk.
    m_dialog = std::make_unique<CFenrowDlg>();
    m_dialog->m_runRequest.driveSource = CDriveSource(CDriveSource::kDefaultMountTable, card.Sysfs());
    m_dialog->SetMessageBoxFunction([this](QWidget*, const QString& text) { m_boxes.append(text); });
    m_dialog->Create();
    m_dialog->show();
    CFenrowDlg& dialog = *m_dialog;
    const QString root = QString::fromStdString(card.Root());
    ASSERT_EQ(dialog.m_cboDrive.findData(root), 0);
    ASSERT_TRUE(dialog.m_btnPoints.isEnabled());

    card.Unmount();
    EXPECT_TRUE(PumpUntil([&] { return dialog.m_cboDrive.findData(root) < 0; }, 1s)) << "still listed";
    EXPECT_FALSE(dialog.m_btnPoints.isEnabled());
    EXPECT_FALSE(dialog.m_btnRebuild.isEnabled());

    card.Mount();
    EXPECT_TRUE(PumpUntil([&] { return dialog.SelectedRoot() == root; }, 1s)) << "not back";
    EXPECT_TRUE(dialog.m_btnPoints.isEnabled());
    EXPECT_TRUE(dialog.m_btnRebuild.isEnabled());
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(QStringLiteral(" | ")).toStdString();
}

} // namespace
