#pragma once

#include <QRegularExpression>
#include <QtTest>

namespace zt {

// The offscreen platform has no window manager and says so for every window of a fixed
// size or raised ("This plugin does not support propagateSizeHints()"): that is the test's
// screen, not the program. While one of these lives those lines are dropped, and any other
// warning fails the running test.
class QuietPlatform {
public:
    QuietPlatform()
    {
        previous() = qInstallMessageHandler(Handler);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }
    ~QuietPlatform() { qInstallMessageHandler(previous()); }
    QuietPlatform(const QuietPlatform&) = delete;
    QuietPlatform& operator=(const QuietPlatform&) = delete;

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support ")))
            return;
        if (previous())
            previous()(type, context, message);
    }
};

}  // namespace zt
