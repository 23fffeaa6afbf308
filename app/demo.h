#pragma once

#include <QString>
#include <memory>

namespace zt {

class SensorSim;

// The simulated sensor that --demo runs inside the program, on a pseudo-terminal.
class Demo {
public:
    Demo();
    ~Demo();
    bool Start(int baud, QString* error);
    QString DevicePath() const;

private:
    std::unique_ptr<SensorSim> sim_;
};

}  // namespace zt
