#pragma once

#include <string>
#include <vector>

namespace zt {

// A serial port present on the machine, as the system describes it. Empty texts are unknown.
struct ScannedPort {
    std::string device;    // what to open: /dev/ttyUSB0, COM3
    std::string name;      // ttyUSB0, COM3
    std::string vendorId;  // USB ids as four hex digits, "0403"
    std::string productId;
    std::string serialNumber, description, manufacturer;
};

// The serial ports present, in no particular order. Linux: the ttys of /sys/class/tty that
// stand for a device (built-in 8250 ports only where the driver found a UART), with the USB
// descriptors of an adapter. Windows: the COM ports the system lists.
std::vector<ScannedPort> ScanSerialPorts();

// Linux: the /dev/serial/by-id links, as (the device each leads to, the link).
std::vector<std::pair<std::string, std::string>> ByIdLinks();

}  // namespace zt
