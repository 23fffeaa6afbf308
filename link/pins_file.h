#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zt {

// "ports.set" beside comm.set: port numbers pinned without typing --port at every start,
// e.g. a gateway that stands for COM3. One pin a line, as --port takes it ("3=tcp://10.0.0.7:4001");
// blank lines and lines starting with '#' are skipped. comm.set keeps its own format.
QString PinsFilePath(const QString& dir);

// The pins of the file in `dir`, in file order; none when it is missing. A line that is no
// pin is skipped with a reason ("ports.set line 4: ...") in *problems.
QList<QPair<int, QString>> ReadPinsFile(const QString& dir, QStringList* problems);

}  // namespace zt
