#pragma once

// What the window's source files share: the texts and tints of its boxes and small helpers
// over its controls. Internal to ui/.

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QString>
#include <QStringList>
#include <string>

namespace zt::window {

inline const QString kIndicatorTip = QStringLiteral("数据采集通讯状态指示");
inline const QString kExchangeFailed = QStringLiteral("last exchange failed: ");
inline const QColor kWrittenTint(0xD6, 0xF5, 0xD6);     // pale green: the sensor took it
inline const QColor kNotWrittenTint(0xF8, 0xD4, 0xD4);  // pale red: not confirmed
inline const QColor kStaleText(0x99, 0x99, 0x99);       // a value from a port no longer open

inline std::string Std(const QLineEdit* box) { return box->text().toStdString(); }

inline QStringList Entries(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

template <typename T>
T* Member(const QMap<int, T*>& array, int index)
{
    return array.value(index, nullptr);
}

// Setting the text a control already shows still costs a layout and often a repaint; the send
// box shows the same request every cycle and the value boxes often the same value.
template <typename Control>
void SetChangedText(Control* control, const QString& text)
{
    if (control->text() != text)
        control->setText(text);
}

}  // namespace zt::window
