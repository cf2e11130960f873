// What assistive technology and the keyboard find in the window: a name and a
// description for every control, a mnemonic on every visible button, the
// tab order of the layout, and labels whose painted text can be read.
#include "DialogFixture.h"
#include "QtTestSupport.h"

#include "res/FenrowDialog.h"
#include "update/FileUpdateTaskflow.h"

#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QTest>

#include <set>

namespace {

// Starts each test with one removable card mounted and the window open and active. Shortcuts and
// focus work only in an active window, so the keyboard tests depend on this set-up.
class FenrowDlgAccessibilityTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        AddRemovableVolume("card");
        OpenDialog();
        m_dialog->activateWindow();
        // Activation comes later, through the event loop, so it has to be waited for. A failure
        // here is fatal, and the test body then does not run.
        ASSERT_TRUE(PumpUntil([this] { return m_dialog->isActiveWindow(); }));
    }

    // Qt keeps and owns the interface it returns, so callers must not delete it.
    static QAccessibleInterface* Accessible(QWidget& control)
    {
        return QAccessible::queryAccessibleInterface(&control);
    }
};

// One row per control: name is the fixed name given to assistive technology, text is what the
// control itself shows, with its ampersand and any leading space.
struct ControlCase {
    int id;
    QAccessible::Role role;
    const char* name;
    const char* text; // the visible text; null for a control without one
};

TEST_F(FenrowDlgAccessibilityTest, EveryControlHasANameAndADescriptionAndEveryButtonAMnemonic)
{
    const ControlCase cases[] = {
        {IDC_STC_STAGE, QAccessible::StaticText, "更新階段", nullptr},
        {IDC_STC_STATUS, QAccessible::StaticText, "訊息", nullptr},
        {IDC_STC_DRIVE, QAccessible::StaticText, "磁碟選擇", "磁碟選擇"},
        {IDC_CBO_DRIVE, QAccessible::ComboBox, "磁碟選擇", nullptr},
        {IDC_BTN_POINTS, QAccessible::Button, "更新測速點資料", "更新測速點資料(&P)"},
        {IDC_BTN_FIRMWARE, QAccessible::Button, "更新韌體", "更新韌體"},
        {IDC_BTN_REBUILD, QAccessible::Button, "重建系統資料", " 重建系統資料(&R)"},
        {IDC_PRG_UPDATE, QAccessible::ProgressBar, "更新進度", nullptr},
        {IDC_BTN_CHECK, QAccessible::Button, "檢查SD卡", "檢查SD卡(&C)"},
    };
    // Both sets find duplicates: the second member of insert's result is false when the value was
    // already there.
    std::set<QString> descriptions;
    std::set<int> mnemonics;
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = m_dialog->GetDlgItem(c.id);
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* accessible = Accessible(*control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(control->accessibleName(), QString::fromUtf8(c.name));
        // A list's own name is its value here; its caption names it.
        if (c.role != QAccessible::ComboBox) {
            EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.name));
        }
        const QString description = accessible->text(QAccessible::Description);
        EXPECT_FALSE(description.isEmpty());
        EXPECT_TRUE(descriptions.insert(description).second) << "each description says what its control is for";
        auto* button = qobject_cast<QPushButton*>(control);
        if (c.text != nullptr) {
            // A row with a text must belong to a button or a label, because whatever is not a
            // button is cast to QLabel and dereferenced unchecked.
            EXPECT_EQ(button != nullptr ? button->text() : qobject_cast<QLabel*>(control)->text(),
                      QString::fromUtf8(c.text));
        }
        // The firmware button is hidden and its text has no ampersand, so the mnemonic checks
        // would fail on it.
        if (button == nullptr || !button->isVisible())
            continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        // The count is asserted before the first key is read below. A text ending in (&P) yields
        // exactly one combination, Alt+P.
        ASSERT_EQ(mnemonic.count(), 1);
        EXPECT_EQ(button->shortcut(), mnemonic);
        EXPECT_TRUE(mnemonics.insert(mnemonic[0].toCombined()).second) << "no two buttons share a letter";
    }
    EXPECT_EQ(qobject_cast<QLabel*>(m_dialog->GetDlgItem(IDC_STC_DRIVE))->buddy(), &m_dialog->m_cboDrive)
        << "the caption names the list";
}

TEST_F(FenrowDlgAccessibilityTest, AltAndTheLetterPressesItsButton)
{
    const struct {
        Qt::Key key;
        int mode;
    } cases[] = {{Qt::Key_P, UPDATE_MODE_POINTS}, {Qt::Key_C, UPDATE_MODE_CHECK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Replaces the window of SetUp, and later that of the case before, since a run that was
        // started would keep the next shortcut from being tried on an idle window.
        CFenrowDlg& dialog = OpenDialog();
        dialog.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return dialog.isActiveWindow(); }));
        // The key goes to the drive list, so the button has to react through its shortcut and not
        // through having the focus.
        dialog.m_cboDrive.setFocus(Qt::OtherFocusReason);
        QTest::keyClick(&dialog.m_cboDrive, c.key, Qt::AltModifier);
        // The button shows itself pressed for a moment before it clicks.
        ASSERT_TRUE(PumpUntil([&] { return dialog.IsRunInProgress(); }));
        EXPECT_EQ(dialog.m_pTaskflow->GetMode(), c.mode);
        // The shortcut started a run. Closing stops it, because the fixture answers the stop
        // question with yes.
        CloseDialog();
    }
}

TEST_F(FenrowDlgAccessibilityTest, TabGoesThroughTheControlsFromTopToBottom)
{
    m_dialog->m_cboDrive.setFocus(Qt::OtherFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    // Four steps from the list pass the three visible buttons and wrap round, so visited holds
    // five entries and ends with the list again.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{&m_dialog->m_cboDrive, &m_dialog->m_btnPoints, &m_dialog->m_btnRebuild,
                                              &m_dialog->m_btnCheck, &m_dialog->m_cboDrive}));
    // The bound leaves out the last entry: the step from the check button back to the list goes
    // upwards. With five entries, i runs from 1 to 3.
    for (std::size_t i = 1; i + 1 < visited.size(); ++i)
        EXPECT_GT(visited[i]->y(), visited[i - 1]->y()) << "each stop lies below the one before";
}

// The colour labels paint their text: the reader gets it through the text
// interface.
TEST_F(FenrowDlgAccessibilityTest, TheLabelsPaintedTextIsReadable)
{
    m_dialog->ShowStatusText(QStringLiteral("下載檔案錯誤，錯誤碼:404"));

    QAccessibleTextInterface* text = Accessible(m_dialog->m_stcStatus)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, -1), QStringLiteral("下載檔案錯誤，錯誤碼:404"));
    // Six characters, a comma, three characters, a colon and three digits make 14. The range 7 to
    // 10 below starts after the comma and excludes its end, which gives the three characters
    // before the colon.
    EXPECT_EQ(text->characterCount(), 14);
    EXPECT_EQ(text->text(7, 10), QStringLiteral("錯誤碼"));
    // The name stays the label's fixed one while the painted text is reported as the value, so a
    // new message does not rename the control.
    EXPECT_EQ(Accessible(m_dialog->m_stcStatus)->text(QAccessible::Name), QStringLiteral("訊息"));
    EXPECT_EQ(Accessible(m_dialog->m_stcStatus)->text(QAccessible::Value), text->text(0, -1));
}

} // namespace
