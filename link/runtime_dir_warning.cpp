#include "runtime_dir_warning.h"

#include <QtGlobal>
#include <QString>

namespace zt {

namespace {

QtMessageHandler previousHandler = nullptr;

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

void DropRuntimeDirWarning()
{
    const QtMessageHandler before = qInstallMessageHandler(Handler);
    if (before != Handler)  // a second call must not make the handler call itself
        previousHandler = before;
}

}  // namespace zt
