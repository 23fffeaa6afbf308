// Qt's own texts in the window's language: the program's message boxes show
// "确定" on their button, as the operator's Chinese system would.
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "message_sink.h"
#include "qt_texts.h"

using namespace zt;

class QtTextsTest : public QObject {
    Q_OBJECT
private slots:
    void messageBoxButtonReadsChinese();
};

void QtTextsTest::messageBoxButtonReadsChinese()
{
    QVERIFY2(InstallQtChineseTexts(*QCoreApplication::instance()), "qt6-translations-l10n is not installed");

    QString button;
    QString text;
    // Reads the open box and closes it the way the operator does, with a click on its button.
    QTimer reader;
    connect(&reader, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        reader.stop();
        text = box->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        button = ok ? ok->text() : QStringLiteral("<no OK button>");
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->close();
    });
    reader.start(10);

    QtMessageSink sink;
    sink.Show(nullptr, QStringLiteral("串口设置保存成功"), QStringLiteral("系统提示"), MessageIcon::None);
    QCOMPARE(text, QStringLiteral("串口设置保存成功"));
    QCOMPARE(button, QStringLiteral("确定"));
}

QTEST_MAIN(QtTextsTest)
#include "qt_texts_test.moc"
