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
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               Installed({QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                                          QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")}));
    QFont::insertSubstitutions(QStringLiteral("Perpetua Titling MT"),
                               Installed({QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif"),
                                          QStringLiteral("Noto Serif"), QStringLiteral("FreeSerif")}));
}

}  // namespace zt
