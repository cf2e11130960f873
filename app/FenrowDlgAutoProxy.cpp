/*
 * Links a proxy and the main dialog both ways, and holds an application lock for the proxy's life
 * even when there is no dialog.
 */
#include "app/FenrowDlgAutoProxy.h"

#include "app/FenrowDlg.h"
#include "app/OleLock.h"

IMPLEMENT_RUNTIME_CLASS(CFenrowDlgAutoProxy, CObject)

CFenrowDlgAutoProxy::CFenrowDlgAutoProxy()
{
    AfxOleLockApp();
    if (auto* dialog = dynamic_cast<CFenrowDlg*>(AfxGetMainWnd())) {
        m_pDialog = dialog;
        m_pDialog->m_pAutoProxy = this;
    }
}

CFenrowDlgAutoProxy::~CFenrowDlgAutoProxy()
{
    // Cleared before the unlock, which can end the event loop.
    if (m_pDialog != nullptr)
        m_pDialog->m_pAutoProxy = nullptr;
    AfxOleUnlockApp();
}
