#pragma once

// The window on the simulated sensor's pseudo-terminal, started as the program starts it.
// Header-only: its users link zt_ui and zt_sim.

#include <QtGlobal>
#include <memory>
#include <string>

#include "live_window.h"
#include "sensor_sim.h"

namespace zt {

class SimWindow : public LiveWindow {
public:
    // Starts the simulator (with the values 25.34 60.00 100.00 unless `options` has others),
    // then the window on its device at `windowBaud`; false, said as a warning, when the
    // simulator did not start.
    bool StartOnSim(SimOptions options, int windowBaud)
    {
        if (!options.values)
            options.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        sim = std::make_unique<SensorSim>(options);
        std::string error;
        started = sim->Start(&error);
        if (!started) {
            qWarning("simulator did not start: %s", error.c_str());
            return false;
        }
        Start(QString::fromStdString(sim->DevicePath()), windowBaud);
        return true;
    }

    std::unique_ptr<SensorSim> sim;
    bool started = false;
};

}  // namespace zt
