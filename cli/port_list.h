#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt {

// A serial port as a user recognises it: the device to pass to --port, and what the
// system knows of the adapter behind it. Empty texts are unknown.
struct ListedPort {
    std::optional<int> number;        // its number in the window's port list (COMn on Windows), if it has one
    std::string device;               // what --port takes: /dev/ttyUSB0, COM3
    std::string byId;                 // Linux: the /dev/serial/by-id link to it, stable across replugging
    std::string vendorId, productId;  // USB ids as four hex digits, "0403"
    std::string serialNumber, description, manufacturer;
};

// The serial ports present, in the order of the window's port list.
std::vector<ListedPort> ListSerialPorts();
// What the machine has to offer to --port, one line a port (a JSON object with `json`); no port
// is opened.
void PrintPorts(bool json);

}  // namespace zt
