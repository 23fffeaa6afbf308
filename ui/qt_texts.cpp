/*
 * Installs Qt's own zh_CN catalogs from the directory that the Qt library reports. A catalog that
 * fails to load is deleted and makes the result false, but the others are still tried.
 */
#include "qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zt {

bool InstallQtChineseTexts(QCoreApplication& app)
{
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool all = true;
    for (const char* catalog : {"qtbase", "qtserialport"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("%1_zh_CN").arg(QLatin1String(catalog)), dir)) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
            all = false;
        }
    }
    return all;
}

}  // namespace zt
