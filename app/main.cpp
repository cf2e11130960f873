#include "app/FenrowDlg.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CFenrowDlg dialog;
    dialog.DoModal();
    return 0;
}
