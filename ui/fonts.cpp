#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace zt {

namespace {
QStringList Installed(const QStringList& candidates)
{
    const QStringList families = QFontDatabase::families();
    QStringList found;
    for (const QString& c : candidates)
        if (families.contains(c, Qt::CaseInsensitive))
            found << c;
    return found;
}
}  // namespace

void InstallFontFallbacks()
{
    // Windows lists 宋体 as "SimSun" outside Chinese locales, and ships no
    // Perpetua Titling MT (that comes with Office): its own names go first.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               Installed({QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                          QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                                          QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")}));
    QFont::insertSubstitutions(QStringLiteral("Perpetua Titling MT"),
                               Installed({QStringLiteral("Times New Roman"), QStringLiteral("DejaVu Serif"),
                                          QStringLiteral("Liberation Serif"), QStringLiteral("Noto Serif"),
                                          QStringLiteral("FreeSerif")}));
}

}  // namespace zt
