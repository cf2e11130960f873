#pragma once
// The program's string table and icon, compiled in from res/.
#include <QIcon>
#include <QString>

// The string with that id; empty when the table has none.
QString LoadString(int id);
QIcon LoadIcon(int id);
