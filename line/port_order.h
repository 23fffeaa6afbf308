#pragma once

#include <array>
#include <string>
#include <vector>

namespace zt {

// The numbering of serial ports shared by the window's port list (link/port_map.h) and the
// companion's `ports`: whatever enumerates the machine's ports, the same ports get the same
// numbers.
constexpr int kFirstPortNumber = 1;
constexpr int kLastPortNumber = 16;

// A serial port found on the machine.
struct PresentPort {
    std::string device;  // path to open, e.g. "/dev/ttyUSB0"
    std::string name;    // name used for ordering, e.g. "ttyUSB0"
    bool usb = false;    // a USB adapter (by name or vendor id)
};

// ttyUSB* and ttyACM* are USB adapters whatever the system says of their vendor.
bool IsUsbPortName(const std::string& name);

// Natural order of names: runs of digits compare as numbers (ttyUSB2 before ttyUSB10), letters
// without regard to case, digits before letters.
bool NaturalLess(const std::string& a, const std::string& b);

// The devices of `ports` in the order in which unpinned numbers get them: USB adapters first,
// each group in natural order of the names.
std::vector<std::string> OrderPorts(std::vector<PresentPort> ports);

// The device of each number 1..16 (index 0 unused, "" for none): a pinned number is its pin;
// the other numbers, ascending, get the present ports that are not pinned, in OrderPorts'
// order. A pin is recognised through a symlink too (a /dev/serial/by-id link and its tty are
// one device).
using PortNumbers = std::array<std::string, kLastPortNumber + 1>;
PortNumbers AssignPortNumbers(const PortNumbers& pins, const std::vector<PresentPort>& present);

// The file a device path finally stands for, so that a by-id link and its tty count as one
// device (and take one lock file); the path itself where it leads nowhere or on Windows.
std::string CanonicalDevicePath(const std::string& path);

}  // namespace zt
