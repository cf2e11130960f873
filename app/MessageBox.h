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

// A question with two answers; true when the user chose to go on.
using QuestionBoxFunction = std::function<bool(QWidget* parent, const QString& text)>;

// Before a card that is not the detector's is formatted: "格式化" or "取消"
// (the default, also for Esc and the window's close button).
bool FormatQuestionBox(QWidget* parent, const QString& text);
