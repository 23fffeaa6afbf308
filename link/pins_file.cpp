/*
 * Reads the pins file line by line and hands each entry to PortMap::ParsePinOption, so the file
 * and the command line accept the same syntax and limits.
 */
#include "pins_file.h"

#include <QDir>
#include <QFile>

#include "port_map.h"

namespace zt {

QString PinsFilePath(const QString& dir) { return QDir(dir).filePath(QStringLiteral("ports.set")); }

QList<QPair<int, QString>> ReadPinsFile(const QString& dir, QStringList* problems)
{
    QList<QPair<int, QString>> pins;
    QFile file(PinsFilePath(dir));
    if (!file.open(QIODevice::ReadOnly))
        return pins;
    int number = 0;
    while (!file.atEnd()) {
        // Counted before blank and comment lines are skipped, so the number reported is the line's
        // place in the file.
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        int n = 0;
        QString device;
        QString why;
        if (!PortMap::ParsePinOption(line, &n, &device, &why)) {
            // The reason names the option; here the line is what the operator wrote.
            if (why.startsWith(QLatin1String("--port ")))
                why = why.mid(7);
            // The reason goes in last, so a %1 in the operator's text is not taken for a
            // placeholder.
            problems->append(QStringLiteral("ports.set line %1: %2").arg(number).arg(why));
            continue;
        }
        pins.append({n, device});
    }
    return pins;
}

}  // namespace zt
