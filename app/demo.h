#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "settings_text.h"

namespace zt {

class SerialPort;

// The simulated sensor that --demo runs inside the program, behind the port
// interface, with a settings folder of its own: the demo starts from the saved
// port number and rate, but "保存设置" writes a scratch copy that goes when the
// program ends, so a demo never changes what a normal start opens.
class Demo {
public:
    Demo();
    ~Demo();
    // `saved` is what the real settings file holds; a port number outside the
    // port list becomes 1 and an unknown rate 9600, so the demo always comes up
    // connected.
    bool Start(const CommSettings& saved, QString* error);
    // How long the simulated sensor takes to answer: a fixed turnaround and a
    // random extra of up to `jitterMs`, for playing a slow and uneven sensor.
    void SetReplyDelay(int turnaroundMs, int jitterMs);
    // The port with the sensor on PortNumber(); the caller owns it.
    std::unique_ptr<SerialPort> MakePort() const;
    int PortNumber() const { return port_; }
    QString SettingsDir() const { return settings_.path(); }

private:
    QTemporaryDir settings_;
    int port_ = 1;
    int turnaroundMs_ = 5;
    int jitterMs_ = 0;
};

}  // namespace zt
