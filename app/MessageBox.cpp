#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

void AfxMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}
