// The program's message boxes as a window manager frames them: the title bar holds the
// box's title beside an icon and its buttons, and cuts a title wider than the box ("系…").
#include <QMessageBox>
#include <QtTest>

#include "link.h"
#include "main_window.h"
#include "message_sink.h"
#include "quiet_platform.h"
#include "trend_window.h"

using namespace zt;

class MessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void boxIsAsWideAsItsTitle_data();
    void boxIsAsWideAsItsTitle();
};

void MessageBoxTest::boxIsAsWideAsItsTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("question");
    QTest::newRow("select port") << texts::kSelectPort << texts::kAppTitle << false;
    QTest::newRow("port in use") << texts::kPortInUse << texts::kSystemInfo << false;
    QTest::newRow("short text, short title") << texts::kSelectPort << texts::kSystemInfo << false;
    QTest::newRow("saved") << texts::kSaved << texts::kSystemHint << false;
    QTest::newRow("question") << QStringLiteral("清除？") << texts::kTrendTitle << true;
}

void MessageBoxTest::boxIsAsWideAsItsTitle()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(bool, question);
    QuietPlatform quiet;

    int boxWidth = 0;
    int titleWidth = 0;
    QString shownTitle;
    QTimer reader;
    connect(&reader, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        reader.stop();
        shownTitle = box->windowTitle();
        boxWidth = box->width();
        // Title bars often draw the title bold. Beside the title: the frame's icon and up to
        // three buttons, each about a line of text high and wide, and the gaps between them.
        QFont font = box->font();
        font.setBold(true);
        const QFontMetrics metrics(font);
        titleWidth = metrics.horizontalAdvance(title) + 5 * metrics.height();
        box->reject();
    });
    reader.start(10);

    QtMessageSink sink;
    if (question)
        sink.Confirm(nullptr, text, title);
    else
        sink.Show(nullptr, text, title, MessageIcon::None);
    QCOMPARE(shownTitle, title);
    QVERIFY2(boxWidth >= titleWidth,
             qPrintable(QStringLiteral("box %1 px, title %2 px").arg(boxWidth).arg(titleWidth)));
}

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
