// The edit fields of the port and baud lists, driven by real focus, key and
// mouse events on a shown window: typed text is never taken, only an entry
// chosen in the list (by a click or by the keys in the open popup) counts.
#include <QAbstractItemView>
#include <QApplication>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include "window_fixture.h"

using namespace zt;

namespace {

QComboBox* List(WindowFixture& f, const QString& which)
{
    return which == QLatin1String("port") ? f.ui().Combo1 : f.ui().Combo2;
}

std::unique_ptr<WindowFixture> ShownWindow(const QByteArray& commSet)
{
    auto f = std::make_unique<WindowFixture>(commSet.isEmpty() ? nullptr : &commSet);
    f->window->FormLoad();
    f->port->ClearCalls();
    f->window->show();
    f->window->activateWindow();
    if (!QTest::qWaitForWindowActive(f->window.get()))
        qWarning("the window did not become active");
    return f;
}

// One notch of the mouse wheel with the pointer over the list, delivered as the window system
// delivers it: a spontaneous event to the widget under the pointer, which gives the wheel focus
// to a widget that takes it before any event filter sees the turn.
void TurnWheel(QComboBox* list)
{
    QWidget* top = list->window();
    const QPoint at = list->mapTo(top, list->rect().center());
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), QPointF(at), QPointF(top->mapToGlobal(at)), QPoint(),
                                             QPoint(0, -120));
    QCoreApplication::processEvents();
}

// Clicks into the list's edit field, as the operator does before typing.
void ClickInto(QComboBox* list)
{
    QTest::mouseClick(list->lineEdit(), Qt::LeftButton, {}, QPoint(4, list->lineEdit()->height() / 2));
    QCOMPARE(QApplication::focusWidget(), list);
}

// Ends the edit the way the row says: Tab, Enter, or a click on another field.
void FinishEdit(WindowFixture& f, const QString& how)
{
    QWidget* focus = QApplication::focusWidget();
    if (how == QLatin1String("tab"))
        QTest::keyClick(focus, Qt::Key_Tab);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(focus, Qt::Key_Return);
    else
        QTest::mouseClick(f.ui().txtStartID, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void OpenPopup(QComboBox* list)
{
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list);
    QTest::mouseClick(list, Qt::LeftButton, {}, arrow.center());
    QTRY_VERIFY(list->view()->isVisible());
    // The open popup ignores a button release for a double-click interval, so
    // that the click which opened it chooses nothing.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
}

}  // namespace

class ListFieldsTest : public QObject {
    Q_OBJECT
private slots:
    void finishingAnEditRunsNothing_data();
    void finishingAnEditRunsNothing();
    void saveTakesTheChosenEntriesOnly_data();
    void saveTakesTheChosenEntriesOnly();
    void choosingInThePopupIsAPick_data();
    void choosingInThePopupIsAPick();
    void wheelTurnsOnlyAListInUse_data();
    void wheelTurnsOnlyAListInUse();
};

void ListFieldsTest::finishingAnEditRunsNothing_data()
{
    QTest::addColumn<QByteArray>("commSet");  // empty: no file
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("finish");

    const QByteArray none;
    const QByteArray com3 = "3,9600\r\n";
    QTest::newRow("no port saved, in and out by Tab") << none << "port"
                                                      << ""
                                                      << "tab";
    QTest::newRow("no port saved, in and out by a click") << none << "port"
                                                          << ""
                                                          << "click";
    QTest::newRow("no port saved, COM5 then a click") << none << "port"
                                                      << "COM5"
                                                      << "click";
    QTest::newRow("no port saved, c then Tab") << none << "port"
                                               << "c"
                                               << "tab";
    QTest::newRow("no port saved, COM5 then Enter") << none << "port"
                                                    << "COM5"
                                                    << "enter";
    QTest::newRow("COM3 open, COM99 then Enter") << com3 << "port"
                                                 << "COM99"
                                                 << "enter";
    QTest::newRow("COM3 open, abc then a click") << com3 << "port"
                                                 << "abc"
                                                 << "click";
    QTest::newRow("COM3 open, COM5 then Tab") << com3 << "port"
                                              << "COM5"
                                              << "tab";
    QTest::newRow("COM3 open, baud 19200 then Enter") << com3 << "baud"
                                                      << "19200"
                                                      << "enter";
}

void ListFieldsTest::finishingAnEditRunsNothing()
{
    QFETCH(QByteArray, commSet);
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(QString, finish);

    auto f = ShownWindow(commSet);
    QComboBox* field = List(*f, list);
    const int selected = field->currentIndex();
    const QString shown = field->currentText();
    const bool wasOpen = f->port->PortOpen();

    ClickInto(field);
    field->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), typed);
    FinishEdit(*f, finish);

    QCOMPARE(f->port->Calls(), QStringList());  // nothing closed, opened or configured
    QCOMPARE(f->port->PortOpen(), wasOpen);
    QCOMPARE(f->sink.Texts(), QStringList());
    QCOMPARE(field->currentIndex(), selected);
    // The field shows again what counts, so no typed text is left looking chosen.
    QCOMPARE(field->currentText(), shown);
    if (finish != QLatin1String("enter"))
        QVERIFY(QApplication::focusWidget() != field);
}

void ListFieldsTest::saveTakesTheChosenEntriesOnly_data()
{
    QTest::addColumn<QByteArray>("commSet");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");  // "-": the field is not touched
    QTest::addColumn<QString>("finish");
    QTest::addColumn<QByteArray>("saved");

    const QByteArray rate2400 = "1,2400\r\n";
    const QByteArray com3 = "3,9600\r\n";
    // A saved rate outside the list selects no baud entry: the first one is stored.
    QTest::newRow("rate 2400, untouched") << rate2400 << "baud"
                                          << "-"
                                          << "save" << QByteArray("1,4800\r\n");
    QTest::newRow("rate 2400, clicked into") << rate2400 << "baud"
                                             << ""
                                             << "save" << QByteArray("1,4800\r\n");
    QTest::newRow("rate 2400, 9600 typed") << rate2400 << "baud"
                                           << "9600"
                                           << "save" << QByteArray("1,4800\r\n");
    QTest::newRow("rate 2400, 19200 and Enter") << rate2400 << "baud"
                                                << "19200"
                                                << "enter" << QByteArray("1,4800\r\n");
    QTest::newRow("9600 chosen, abc typed") << com3 << "baud"
                                            << "abc"
                                            << "save" << com3;
    QTest::newRow("COM3 chosen, COM5 typed") << com3 << "port"
                                             << "COM5"
                                             << "save" << com3;
    QTest::newRow("COM3 chosen, COM99 and Tab") << com3 << "port"
                                                << "COM99"
                                                << "tab" << com3;
}

void ListFieldsTest::saveTakesTheChosenEntriesOnly()
{
    QFETCH(QByteArray, commSet);
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(QString, finish);
    QFETCH(QByteArray, saved);

    auto f = ShownWindow(commSet);
    QComboBox* field = List(*f, list);
    const QString shown = field->currentText();
    if (typed != QLatin1String("-")) {
        ClickInto(field);
        field->lineEdit()->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), typed);
        if (finish != QLatin1String("save"))
            FinishEdit(*f, finish);
    }
    // The click on the button takes the focus from the field first, as the operator's does.
    QTest::mouseClick(f->ui().cmdCom, Qt::LeftButton);

    QCOMPARE(f->sink.Texts(), QStringList{texts::kSaved});
    QCOMPARE(f->ReadCommSet(), saved);
    QCOMPARE(field->currentText(), shown);
}

void ListFieldsTest::choosingInThePopupIsAPick_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("arrow key and Enter") << "keys";
    QTest::newRow("click on the entry") << "click";
}

void ListFieldsTest::choosingInThePopupIsAPick()
{
    QFETCH(QString, how);
    auto f = ShownWindow("3,9600\r\n");

    // The baud list's choice is not a rate until saved; the port pick keeps the remembered one.
    OpenPopup(f->ui().Combo2);
    QAbstractItemView* bauds = f->ui().Combo2->view();
    QTest::mouseClick(bauds->viewport(), Qt::LeftButton, {}, bauds->visualRect(bauds->model()->index(3, 0)).center());
    QTRY_VERIFY(!bauds->isVisible());
    QCOMPARE(f->ui().Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(f->port->Calls(), QStringList());

    OpenPopup(f->ui().Combo1);
    QAbstractItemView* ports = f->ui().Combo1->view();
    if (how == QLatin1String("keys")) {
        QTest::keyClick(ports, Qt::Key_Down);
        QTest::keyClick(ports, Qt::Key_Return);
    } else {
        QTest::mouseClick(ports->viewport(), Qt::LeftButton, {},
                          ports->visualRect(ports->model()->index(3, 0)).center());
    }
    QTRY_VERIFY(!ports->isVisible());

    QCOMPARE(f->ui().Combo1->currentText(), QStringLiteral("COM4"));
    QVERIFY(f->port->PortOpen());
    QCOMPARE(f->port->CommPort(), 4);
    QCOMPARE(f->port->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(f->port->RThreshold(), 1);
    QCOMPARE(f->port->InputMode(), 1);
    QCOMPARE(f->sink.Texts(), QStringList());

    QTest::mouseClick(f->ui().cmdCom, Qt::LeftButton);
    QCOMPARE(f->ReadCommSet(), QByteArray("4,19200\r\n"));
}

void ListFieldsTest::wheelTurnsOnlyAListInUse_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("port") << "port";
    QTest::newRow("baud") << "baud";
}

// Scrolling past a list must not pick a port (closing the open one) or a rate; a list the
// operator is working in turns with the wheel as usual.
void ListFieldsTest::wheelTurnsOnlyAListInUse()
{
    QFETCH(QString, which);
    auto f = ShownWindow("1,9600\r\n");
    QComboBox* list = List(*f, which);
    f->ui().txtStationID->setFocus();
    QTRY_VERIFY(f->ui().txtStationID->hasFocus());
    const int index = list->currentIndex();
    TurnWheel(list);
    QCOMPARE(list->currentIndex(), index);
    QVERIFY(f->port->Calls().isEmpty());

    ClickInto(list);
    TurnWheel(list);
    QCOMPARE(list->currentIndex(), index + 1);
}

QTEST_MAIN(ListFieldsTest)
#include "list_fields_test.moc"
