#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "link.h"
#include "link_view.h"

namespace zt {

namespace texts {
// The address change, checked on the line after the echo: %1 the old address, %2 the new
// (kAddressNewSilentFormat: %1 the new).
inline const QString kAddressHeldFormat = QStringLiteral("地址已由 %1 改为 %2：站号 %2 有应答，站号 %1 已无应答");
inline const QString kAddressNewSilentFormat = QStringLiteral("地址修改未确认：改后站号 %1 无应答");
inline const QString kAddressOldStillFormat = QStringLiteral("，站号 %1 仍有应答");
inline const QString kAddressBothFormat =
    QStringLiteral("站号 %2 有应答，但站号 %1 仍有应答（总线上可能另有该地址的传感器）");
}  // namespace texts

// After the sensor echoed an address change: the new address must answer a measurement read
// and the old one no longer. On a bus every sensor answers the address query at once, so the
// stations themselves are asked, one read at a time through the link's queue.
class AddressCheck : public QObject {
    Q_OBJECT
public:
    using Teller = std::function<void(const QString& text, MessageIcon icon)>;
    AddressCheck(Link& link, Teller tell, QObject* parent = nullptr);

    // Starts the check; one already under way is given up (its replies are ignored).
    void Start(int from, int to);
    bool Running() const { return step_.has_value(); }

private:
    enum class Step { AskNew, AskOld };
    void Ask(int station);
    void OnHandedBack(quint64 tag, const Request& request, const SensorReply& reply, const QString& problem,
                      bool sent);
    void Finish(bool newAnswers, bool oldAnswers);

    Link& link_;
    Teller tell_;
    int from_ = 0;
    int to_ = 0;
    bool newAnswers_ = false;
    std::optional<Step> step_;
    quint64 tag_ = 0;
};

}  // namespace zt
