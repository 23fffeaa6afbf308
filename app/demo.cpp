/*
 * Chooses what the simulated sensor starts with, then builds its port. Start settles port number
 * and rate and writes them to the scratch folder; MakePort copies the number and delays as they
 * stand, so Start and SetReplyDelay must run first.
 */
#include "demo.h"

#include "port_map.h"
#include "settings_file.h"
#include "sim_serial_port.h"

namespace zt {

Demo::Demo() = default;
Demo::~Demo() = default;

bool Demo::Start(const CommSettings& saved, QString* error)
{
    const bool portInList = saved.CommNum >= PortMap::kFirstPort && saved.CommNum <= PortMap::kLastPort;
    port_ = portInList ? saved.CommNum : PortMap::kFirstPort;
    const CommSettings own{static_cast<std::int16_t>(port_), saved.CommRate > 0 ? saved.CommRate : std::int16_t(9600)};

    // The folder was made when the Demo was constructed, and a failure there shows up only through
    // this test.
    if (!settings_.isValid()) {
        *error = QStringLiteral("no scratch folder for the demo's settings: ") + settings_.errorString();
        return false;
    }
    return WriteSettingsFile(settings_.path(), own, error);
}

void Demo::SetReplyDelay(int turnaroundMs, int jitterMs)
{
    turnaroundMs_ = turnaroundMs;
    jitterMs_ = jitterMs;
}

std::unique_ptr<SerialPort> Demo::MakePort() const
{
    SimOptions options;
    options.turnaround_ms = turnaroundMs_;
    options.jitter_ms = jitterMs_;
    return std::make_unique<SimSerialPort>(options, port_);
}

}  // namespace zt
