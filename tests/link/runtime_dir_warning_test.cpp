// The one Qt warning the programs drop, and only that one.

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "runtime_dir_warning.h"

namespace {

QStringList seen;

void Record(QtMsgType, const QMessageLogContext&, const QString& message) { seen.append(message); }

TEST(DropRuntimeDirWarning, DropsThatWarningAndPassesEveryOther)
{
    qunsetenv("XDG_RUNTIME_DIR");
    qInstallMessageHandler(Record);

    // Qt still says it in these words; otherwise the filter below tests nothing.
    QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")))
        << seen[0].toStdString();
    seen.clear();

    zt::DropRuntimeDirWarning();
    zt::DropRuntimeDirWarning();  // a second call neither loops nor passes messages twice
    EXPECT_FALSE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty());
    qWarning("QStandardPaths: wrong permissions on runtime directory");
    qWarning("XDG_RUNTIME_DIR not set");
    qCritical("zt55w31: cannot write the log");
    EXPECT_EQ(seen, QStringList({QStringLiteral("QStandardPaths: wrong permissions on runtime directory"),
                                 QStringLiteral("XDG_RUNTIME_DIR not set"),
                                 QStringLiteral("zt55w31: cannot write the log")}));
    qInstallMessageHandler(nullptr);
}

}  // namespace
