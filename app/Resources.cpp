#include "app/Resources.h"

#include "res/Resource.h"
#include "update/Translation.h"

#include <QFile>
#include <QHash>

namespace {

// Lines of "id<TAB>text".
QHash<int, QString> ReadStringTable()
{
    QHash<int, QString> table;
    QFile file(QStringLiteral(":/res/StringTable.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QString content = QString::fromUtf8(file.readAll());
    for (const QString& line : content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        // A line without a tab, or without a number before it, is skipped. Only the first tab
        // separates, and a repeated id replaces the earlier text.
        if (tab > 0 && ok)
            table.insert(id, line.mid(tab + 1));
    }
    return table;
}

} // namespace

QString LoadString(int id)
{
    static const QHash<int, QString> table = ReadStringTable();
    // The table holds the program's own texts; the user's language's come from the catalogue.
    const QString text = table.value(id);
    return text.isEmpty() ? text : QString::fromStdString(Translated(text.toStdString()));
}

QIcon LoadIcon(int id)
{
    if (id != IDR_MAINFRAME)
        return {};
    return QIcon(QStringLiteral(":/res/fenrow.png"));
}
