#pragma once
// Message boxes with an OK button and the application's name as caption. The
// window shows its boxes through a replaceable function, so that tests can
// read what it would show.
#include <QString>
#include <QWidget>

#include <functional>

// What a box's icon says: the closing box of a run that did what it was
// asked is an information, every other box a warning.
enum class BoxIcon { Information, Warning };

using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text, BoxIcon icon)>;

// The ordinary box: modal, OK only; returns when the user has closed it.
void AfxMessageBox(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::Warning);

// A question with two answers; true when the user chose to go on.
using QuestionBoxFunction = std::function<bool(QWidget* parent, const QString& text)>;

// Before a card that is not the detector's is formatted: "格式化" or "取消"
// (the default, also for Esc and the window's close button).
bool FormatQuestionBox(QWidget* parent, const QString& text);

// The question before a run is stopped; its text follows the run while the
// box is up (textNow is asked again a few times a second) and the box goes
// by itself, as a "no", once textNow gives the empty text (the run ended).
using StopQuestionFunction = std::function<bool(QWidget* parent, const std::function<QString()>& textNow)>;

// "停止更新" or "繼續更新" (the default, also for Enter, Esc and the
// box's close button): true to stop.
bool StopQuestionBox(QWidget* parent, const std::function<QString()>& textNow);
