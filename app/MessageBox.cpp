#include "app/MessageBox.h"

#include "app/UiText.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

void AfxMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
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
    return box.clickedButton() == format;
}
