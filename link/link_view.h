#pragma once

#include <QString>
#include <QStringList>

#include "reply_check.h"
#include "requests.h"

namespace zt {

// The three stacked images of the link indicator; the one in front is seen.
enum class Indicator { NotConnected, Yellow, Connected };

enum class MessageIcon { None, Warning };

// What the link needs of the window. The window implements it; tests can too.
class LinkView {
public:
    virtual ~LinkView() = default;

    virtual void SetCommandText(const QString& text) = 0;     // the send box
    virtual void SetReceiveText(const QString& text) = 0;     // the receive box
    virtual void SetEventCountText(const QString& text) = 0;  // the event counter
    virtual void BringToFront(Indicator which) = 0;
    // A checked reply to `request`: the window puts its words into its boxes.
    virtual void ShowReply(const Request& request, const SensorReply& reply) = 0;
    // Why the last exchange gave no usable reply, in a few words; empty when it did.
    virtual void ShowReplyProblem(const QString& problem) = 0;
    virtual void SetStationText(const QString& text) = 0;

    // Modal; returns when the operator has closed it. An empty title means
    // the application's title.
    virtual void ShowMessage(const QString& text, const QString& title, MessageIcon icon) = 0;
    // The modal message that a read found the port closed; the window adds why it is.
    virtual void ShowPortClosed() = 0;

    // Port list: entries "COM1".."COM16"; -1 when none is selected.
    virtual QStringList PortEntries() const = 0;
    virtual int SelectedPortIndex() const = 0;
    // Selects an entry without running the port pick; the link runs it.
    virtual void SelectPortIndex(int index) = 0;

    // Baud list: entries "4800".."19200"; -1 when none is selected.
    virtual QStringList BaudEntries() const = 0;
    virtual int SelectedBaudIndex() const = 0;
    virtual void SelectBaudIndex(int index) = 0;
};

}  // namespace zt
