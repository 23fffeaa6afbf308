/*
 * Checks a changed address by asking two stations in turn and telling the outcome once. Start asks
 * the new address, OnHandedBack keeps that answer and asks the old one, and Finish picks the
 * message from the two results. Only the reply carrying the latest tag counts.
 */
#include "address_check.h"

#include "serial_line.h"

namespace zt {

namespace {
// Apart from the calibration's tags, which count up from 1.
constexpr quint64 kFirstTag = quint64(0xAD) << 56;

}  // namespace

AddressCheck::AddressCheck(Link& link, Teller tell, QObject* parent)
    : QObject(parent), link_(link), tell_(std::move(tell)), tag_(kFirstTag)
{
    connect(&link_, &Link::HandedBack, this, &AddressCheck::OnHandedBack);
}

void AddressCheck::Start(int from, int to)
{
    from_ = from;
    to_ = to;
    newAnswers_ = false;
    step_ = Step::AskNew;
    Ask(to_);
}

void AddressCheck::Ask(int station)
{
    // A fresh tag for each read makes a late reply to an abandoned check fail the comparison in
    // OnHandedBack.
    ++tag_;
    link_.Submit(MeasurementRequest(station), tag_);
}

void AddressCheck::OnHandedBack(quint64 tag, const Request&, const SensorReply& reply, const QString&, bool)
{
    if (!step_ || tag != tag_)
        return;
    const bool answers = StationAnswered(reply.verdict.status);
    if (*step_ == Step::AskNew) {
        newAnswers_ = answers;
        if (from_ == to_) {
            Finish(newAnswers_, false);
            return;
        }
        step_ = Step::AskOld;
        Ask(from_);
        return;
    }
    Finish(newAnswers_, answers);
}

void AddressCheck::Finish(bool newAnswers, bool oldAnswers)
{
    // Cleared before tell_ runs, so Running() is already false inside the callback.
    step_.reset();
    const QString from = QString::number(from_);
    const QString to = QString::number(to_);
    if (!newAnswers) {
        QString text = texts::kAddressNewSilentFormat.arg(to);
        if (oldAnswers)
            text += texts::kAddressOldStillFormat.arg(from);
        tell_(text, MessageIcon::Warning);
    } else if (oldAnswers) {
        tell_(texts::kAddressBothFormat.arg(from, to), MessageIcon::Warning);
    } else {
        tell_(texts::kAddressHeldFormat.arg(from, to), MessageIcon::None);
    }
}

}  // namespace zt
