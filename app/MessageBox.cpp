#include "app/MessageBox.h"

#include "update/Translation.h"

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
    QPushButton* format = box.addButton(QString::fromUtf8(Translated("格式化")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QString::fromUtf8(Translated("取消")), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == format;
}
