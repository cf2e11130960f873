#include "app/OleLock.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

int g_nLockCount = 0;
bool g_bUserCtrl = true;
QPointer<QWidget> g_pMainWnd;

// The last object of a client-controlled program is gone: end the main
// window, and with it the program. Every running event loop ends (the dialog's
// and any message box's on it), and one not yet started returns at once; the
// dialog is then destroyed as after any end. Qt does not disable a window
// under its message boxes, so a box does not keep the program alive.
void OnReleaseAllObjects()
{
    if (g_bUserCtrl)
        return;
    g_bUserCtrl = true; // once
    QWidget* window = g_pMainWnd;
    if (window != nullptr && !window->isEnabled())
        return;
    QCoreApplication::exit(0);
}

} // namespace

void AfxOleLockApp()
{
    ++g_nLockCount;
}

void AfxOleUnlockApp()
{
    if (g_nLockCount > 0 && --g_nLockCount == 0)
        OnReleaseAllObjects();
}

int AfxOleGetLockCount()
{
    return g_nLockCount;
}

void AfxOleSetUserCtrl(bool userControl)
{
    g_bUserCtrl = userControl;
}

bool AfxOleGetUserCtrl()
{
    return g_bUserCtrl;
}

void AfxSetMainWnd(QWidget* window)
{
    g_pMainWnd = window;
}

QWidget* AfxGetMainWnd()
{
    return g_pMainWnd;
}
