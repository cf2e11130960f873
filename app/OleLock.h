#pragma once
// The application's count of live automation objects and who controls the
// program: after an ordinary start the user does; a program started for an
// automation client ends when the client has released its last object.
#include <QWidget>

void AfxOleLockApp();
void AfxOleUnlockApp();
int AfxOleGetLockCount();

void AfxOleSetUserCtrl(bool userControl);
bool AfxOleGetUserCtrl();

// The application's main window (the dialog while it runs).
void AfxSetMainWnd(QWidget* window);
QWidget* AfxGetMainWnd();
