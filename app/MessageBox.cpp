/*
 * Builds each box on the stack and runs it in a nested event loop, so timers and queued events are
 * still handled while the caller waits. The two questions read their answer from the clicked
 * button.
 */
#include "app/MessageBox.h"

#include "app/UiText.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

void AfxMessageBox(QWidget* parent, const QString& text, BoxIcon icon)
{
    QMessageBox box(icon == BoxIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
                    QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool FormatQuestionBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::NoButton, parent);
    QPushButton* format = box.addButton(UiText("格式化"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(UiText("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The buttons are custom, so the answer comes from comparing pointers, not from exec()'s
    // result; Esc counts as cancel and gives false.
    return box.clickedButton() == format;
}

bool StopQuestionBox(QWidget* parent, const std::function<QString()>& textNow)
{
    const QString text = textNow();
    if (text.isEmpty())
        return false;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::NoButton, parent);
    QPushButton* stop = box.addButton(UiText("停止更新"), QMessageBox::DestructiveRole);
    QPushButton* goOn = box.addButton(UiText("繼續更新"), QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    // The run goes on while the user reads: the stage, and what a stop would
    // leave, follow it.
    QTimer follow;
    // The references stay valid because the timer fires only inside exec(), while box and textNow
    // still exist.
    QObject::connect(&follow, &QTimer::timeout, &box, [&box, &textNow, goOn] {
        const QString now = textNow();
        // Clicking goOn ends exec() with it as the clicked button, so the function returns false.
        if (now.isEmpty())
            goOn->click();
        else if (now != box.text())
            box.setText(now);
    });
    follow.start(250);
    box.exec();
    return box.clickedButton() == stop;
}
