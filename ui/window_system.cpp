/*
 * Hands the setting to Qt through the process environment.
 */
#include "window_system.h"

#include <QByteArray>
#include <QtGlobal>

namespace zt {

// Replaces any value inherited from the shell.
void PrepareWindowSystem() { qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1")); }

}  // namespace zt
