/*
 * Checks the tie between CFenrowDlgAutoProxy and the main dialog. A proxy finds the dialog through
 * the main window pointer when it is constructed, each then points to the other, and the proxy
 * holds one application lock. While it lives, closing the dialog only hides it; once it is gone,
 * closing ends the dialog. Either side may be destroyed first, and the other's pointer must then
 * be null.
 */
#include "DialogFixture.h"
#include "QtTestSupport.h"

#include "app/FenrowDlgAutoProxy.h"
#include "app/OleLock.h"

#include <QApplication>
#include <QTimer>

namespace {

class AutoProxyTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        AddRemovableVolume("card");
        OpenDialog();
        // Has to be set before a test makes a proxy, which otherwise stays untied.
        AfxSetMainWnd(m_dialog.get());
        AfxOleSetUserCtrl(true);
        // Counts real ends of the dialog: hiding it does not emit finished, so the count tells
        // hidden from ended.
        QObject::connect(m_dialog.get(), &QDialog::finished, [this](int) { ++m_nEnded; });
    }

    void TearDown() override
    {
        // Cleared first, so the global pointer no longer names the dialog while the base fixture
        // cleans up.
        AfxSetMainWnd(nullptr);
        DialogFixture::TearDown();
    }

    int m_nEnded = 0;
};

TEST_F(AutoProxyTest, TiesItselfToTheMainDialogAndHoldsTheApplication)
{
    // Compared with the count before, so locks already held don't matter.
    const int locks = AfxOleGetLockCount();
    auto proxy = std::make_unique<CFenrowDlgAutoProxy>();
    EXPECT_EQ(proxy->m_pDialog, m_dialog.get());
    EXPECT_EQ(m_dialog->m_pAutoProxy, proxy.get());
    EXPECT_EQ(AfxOleGetLockCount(), locks + 1);
    EXPECT_TRUE(proxy->IsKindOf(RUNTIME_CLASS(CFenrowDlgAutoProxy)));

    proxy.reset();
    EXPECT_EQ(m_dialog->m_pAutoProxy, nullptr);
    EXPECT_EQ(AfxOleGetLockCount(), locks);
    EXPECT_TRUE(m_dialog->isVisible()) << "under the user's control the dialog stays";
}

TEST_F(AutoProxyTest, WhileAProxyLivesClosingEnterAndEscOnlyHideTheDialog)
{
    auto proxy = std::make_unique<CFenrowDlgAutoProxy>();
    using Close = void (*)(CFenrowDlg&);
    // The ways a user or the code can dismiss the dialog. accept and reject are invoked by name
    // through the meta-object, and the keys go to the drive box to show that they travel on to the
    // dialog.
    const Close closes[] = {
        [](CFenrowDlg& dialog) { dialog.close(); },
        [](CFenrowDlg& dialog) { QMetaObject::invokeMethod(&dialog, "accept"); },
        [](CFenrowDlg& dialog) { QMetaObject::invokeMethod(&dialog, "reject"); },
        [](CFenrowDlg& dialog) { PressKey(dialog.m_cboDrive, Qt::Key_Return); },
        [](CFenrowDlg& dialog) { PressKey(dialog.m_cboDrive, Qt::Key_Escape); },
    };
    for (Close close : closes) {
        // The way tried before has hidden the dialog, so it must be shown again for the next check
        // to mean anything.
        m_dialog->show();
        close(*m_dialog);
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_EQ(m_nEnded, 0);
    }
    proxy.reset();
    m_dialog->show();
    m_dialog->close();
    EXPECT_EQ(m_nEnded, 1) << "without a proxy closing ends the dialog";
}

TEST_F(AutoProxyTest, AModalDialogHiddenForAClientKeepsRunningUntilItEnds)
{
    auto proxy = std::make_unique<CFenrowDlgAutoProxy>();
    bool returned = false;
    bool hiddenButRunning = false;
    // Both timers are set before DoModal blocks and fire inside its event loop. The first close
    // only hides the dialog; 350 ms later the second timer notes that DoModal has still not
    // returned.
    QTimer::singleShot(50, m_dialog.get(), [&] { m_dialog->close(); });
    QTimer::singleShot(400, m_dialog.get(), [&] {
        hiddenButRunning = !m_dialog->isVisible() && !returned;
        // The proxy has to go before reject, which would otherwise only hide the dialog and leave
        // DoModal running.
        proxy.reset();
        QMetaObject::invokeMethod(m_dialog.get(), "reject");
    });
    m_dialog->DoModal();
    returned = true;
    EXPECT_TRUE(hiddenButRunning);
    EXPECT_EQ(m_nEnded, 1);
}

TEST_F(AutoProxyTest, ProxyWithoutAMainDialogAndDialogGoingFirst)
{
    AfxSetMainWnd(nullptr);
    auto loose = std::make_unique<CFenrowDlgAutoProxy>();
    EXPECT_EQ(loose->m_pDialog, nullptr);
    EXPECT_EQ(m_dialog->m_pAutoProxy, nullptr);

    AfxSetMainWnd(m_dialog.get());
    auto tied = std::make_unique<CFenrowDlgAutoProxy>();
    // The proxy outlives the dialog here. Its own end clears the dialog's pointer to it, so it
    // must not keep the address of a destroyed dialog.
    m_dialog.reset();
    EXPECT_EQ(tied->m_pDialog, nullptr) << "the dialog's end unties it";
}

} // namespace
