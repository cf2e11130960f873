#pragma once
// Message boxes with an OK button and the application's name as caption. The
// window shows its boxes through a replaceable function, so that tests can
// read what it would show.
#include <QString>
#include <QWidget>

#include <functional>

using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

// The ordinary box: modal, OK only; returns when the user has closed it.
void AfxMessageBox(QWidget* parent, const QString& text);
