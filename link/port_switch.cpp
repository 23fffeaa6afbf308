/*
 * Presents a serial port and a network port as one. Setters reach both, while opening, data and
 * state queries go through active_, which SetPortOpen alone changes. Events of either port leave
 * as the switch's own OnComm.
 */
#include "port_switch.h"

#include "net_endpoint.h"
#include "port_map.h"

namespace zt {

// The network port gets a lookup rather than a device, so pins made later are seen.
PortSwitch::PortSwitch(const PortMap& ports, QObject* parent)
    : SerialPort(parent), ports_(ports), serial_(ports), net_([&ports](int n) { return ports.DeviceForPort(n); })
{
    for (SerialPort* port : {static_cast<SerialPort*>(&serial_), static_cast<SerialPort*>(&net_)})
        connect(port, &SerialPort::OnComm, this, &SerialPort::OnComm);
}

// Both need the number: SetPortOpen reads it from the previously active port before choosing the
// next.
void PortSwitch::SetCommPort(std::int16_t n)
{
    serial_.SetCommPort(n);
    net_.SetCommPort(n);
}

void PortSwitch::SetSettings(const QString& settings)
{
    serial_.SetSettings(settings);
    net_.SetSettings(settings);
}

// Opening while already open keeps active_, so the open port is never left behind unreachable; a
// close goes to the port opened last.
void PortSwitch::SetPortOpen(bool open)
{
    // The link closes before it changes the port number, so the choice is made at the open.
    if (open && !active_->PortOpen())
        active_ = IsNetworkDevice(ports_.DeviceForPort(CommPort()).toStdString()) ? static_cast<SerialPort*>(&net_)
                                                                    : static_cast<SerialPort*>(&serial_);
    active_->SetPortOpen(open);
}

void PortSwitch::SetInputLen(int n)
{
    serial_.SetInputLen(n);
    net_.SetInputLen(n);
}

void PortSwitch::SetInputMode(int mode)
{
    serial_.SetInputMode(mode);
    net_.SetInputMode(mode);
}

void PortSwitch::SetRThreshold(int n)
{
    serial_.SetRThreshold(n);
    net_.SetRThreshold(n);
}

void PortSwitch::SetSThreshold(int n)
{
    serial_.SetSThreshold(n);
    net_.SetSThreshold(n);
}

// Asked of the map by number, so the answer does not depend on which port is active.
bool PortSwitch::AdapterEchoes() const { return ports_.EchoForPort(CommPort()); }

}  // namespace zt
