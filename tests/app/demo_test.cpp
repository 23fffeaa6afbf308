// The demo as the program wires it: it always comes up connected, and saving in
// it never touches the real settings file.
#include <QtTest>

#include "demo.h"
#include "main_window.h"
#include "recording_sink.h"
#include "settings_file.h"
#include "ui_main_window.h"

using namespace zt;

namespace {

// A file that cannot be opened gives "<missing>", which keeps a file that was not created apart
// from one that is empty.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class DemoTest : public QObject {
    Q_OBJECT
private slots:
    void comesUpConnectedAndKeepsItsSettingsApart_data();
    void comesUpConnectedAndKeepsItsSettingsApart();
};

void DemoTest::comesUpConnectedAndKeepsItsSettingsApart_data()
{
    QTest::addColumn<QByteArray>("commSet");  // the real file; null: none
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("rate");  // the baud list's text after start-up
    QTest::newRow("no settings file") << QByteArray() << 1 << "9600";
    QTest::newRow("saved port 3 at 19200") << QByteArray("3,19200\r\n") << 3 << "19200";
    QTest::newRow("saved port outside the list") << QByteArray("20,9600\r\n") << 1 << "9600";
    // The port is kept and only the rate is replaced: 2400 is not in the list, so it shows 19200.
    // The rows without a usable port show 9600.
    QTest::newRow("saved rate outside the list") << QByteArray("16,2400\r\n") << 16 << "19200";
    QTest::newRow("garbled file") << QByteArray("port three") << 1 << "9600";
}

void DemoTest::comesUpConnectedAndKeepsItsSettingsApart()
{
    QFETCH(QByteArray, commSet);
    QFETCH(int, port);
    QFETCH(QString, rate);

    QTemporaryDir real;
    const QString realFile = SettingsFilePath(real.path());
    if (!commSet.isNull()) {
        QFile f(realFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(commSet);
    }

    // As the program wires it.
    Demo demo;
    QString error;
    // The demo reads the real folder's settings here, but the window below gets the demo's own
    // folder, which is where saving must go.
    QVERIFY2(demo.Start(ReadSettingsFile(real.path()), &error), qPrintable(error));
    QCOMPARE(demo.PortNumber(), port);
    QVERIFY(demo.SettingsDir() != real.path());
    RecordingSink sink;
    MainWindow window(demo.MakePort(), demo.SettingsDir(), sink, nullptr);
    window.FormLoad();

    QVERIFY2(window.link().Port().PortOpen(), qPrintable(window.link().Port().LastOpenError()));
    QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(window.ui().Combo2->currentText(), rate);
    window.comDoOnce_Click();
    // The reading arrives through the event loop, so the check is repeated for up to ten seconds
    // until the box no longer shows "0".
    QTRY_VERIFY_WITH_TIMEOUT(window.txtValue(0)->text() != QLatin1String("0"), 10000);
    QCOMPARE(sink.Texts(), QStringList());

    // Saving in the demo works, into the demo's own file only.
    window.ui().Combo2->setCurrentIndex(3);
    // Index 3, chosen just above, is 19200. For saved port 3 the demo's file must then hold
    // "3,19200", whatever rate the window came up with.
    window.cmdCom_Click();
    QCOMPARE(sink.Texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QVERIFY(sink.asked.isEmpty());
    QCOMPARE(ReadFile(SettingsFilePath(demo.SettingsDir())), QStringLiteral("%1,19200\r\n").arg(port).toLatin1());
    QCOMPARE(ReadFile(realFile), commSet.isNull() ? QByteArray("<missing>") : commSet);
    // Hidden files count too, so a helper file left beside the real settings would also fail the
    // test.
    QCOMPARE(QDir(real.path()).entryList(QDir::Files | QDir::Hidden).size(), commSet.isNull() ? 0 : 1);
}

QTEST_MAIN(DemoTest)
#include "demo_test.moc"
