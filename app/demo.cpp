#include "demo.h"

#include "port_map.h"
#include "sensor_sim.h"
#include "settings_file.h"

namespace zt {

Demo::Demo() = default;
Demo::~Demo() = default;

bool Demo::Start(const CommSettings& saved, QString* error)
{
    const bool portInList = saved.CommNum >= PortMap::kFirstPort && saved.CommNum <= PortMap::kLastPort;
    port_ = portInList ? saved.CommNum : PortMap::kFirstPort;
    const CommSettings own{static_cast<std::int16_t>(port_), saved.CommRate > 0 ? saved.CommRate : std::int16_t(9600)};

    if (!settings_.isValid()) {
        *error = QStringLiteral("no scratch folder for the demo's settings: ") + settings_.errorString();
        return false;
    }
    if (!WriteSettingsFile(settings_.path(), own, error))
        return false;

    SimOptions options;
    options.baud = own.CommRate;
    sim_ = std::make_unique<SensorSim>(options);
    std::string why;
    if (!sim_->Start(&why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

QString Demo::DevicePath() const { return sim_ ? QString::fromStdString(sim_->DevicePath()) : QString(); }

}  // namespace zt
