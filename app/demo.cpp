#include "demo.h"

#include "sensor_sim.h"

namespace zt {

Demo::Demo() = default;
Demo::~Demo() = default;

bool Demo::Start(int baud, QString* error)
{
    SimOptions options;
    options.baud = baud;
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
