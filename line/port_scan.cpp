/*
 * Lists the serial ports of the machine, with one implementation per platform. Linux walks the tty
 * class in sysfs, drops the entries without a real device and climbs the device tree for USB
 * descriptors; Windows reads the registry; other systems go by the names in /dev. Only the Linux
 * scan opens a device, and only for 8250 ports. A source that cannot be opened gives an empty
 * list, not an error.
 */
#include "port_scan.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#ifdef __linux__
#include <linux/serial.h>
#endif
#endif

#include "port_order.h"

namespace zt {

#if defined(__linux__)

namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting makes repeated scans agree.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that is missing or cannot be read gives "", which ScannedPort takes as unknown.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Built-in 8250 ports are listed whether or not a UART is behind them; only the driver's
// port type tells.
bool Is8250WithUart(const std::string& device)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. A port that cannot be opened counts as having no UART.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool found = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return found;
}

}  // namespace

std::vector<ScannedPort> ScanSerialPorts()
{
    std::vector<ScannedPort> ports;
    const std::string root = "/sys/class/tty/";
    for (const std::string& name : Entries(root)) {
        const std::string deviceDir = CanonicalDevicePath(root + name + "/device");
        // An unchanged path means that the link did not resolve. A resolved one always differs,
        // since "device" is itself a link.
        if (deviceDir == root + name + "/device" || !Exists(deviceDir))
            continue;  // virtual terminals, ptys: no device behind them
        ScannedPort p;
        p.name = name;
        p.device = "/dev/" + name;
        if (!Exists(p.device))
            continue;
        const std::string driver = CanonicalDevicePath(deviceDir + "/driver");
        // "serial8250" has 10 characters; the size test keeps size() - 10 from wrapping round on a
        // shorter path. Ports of other drivers are not opened.
        if (driver.size() >= 10 && driver.compare(driver.size() - 10, 10, "serial8250") == 0 &&
            !Is8250WithUart(p.device))
            continue;
        // The USB device is the first folder above the interface with a vendor id.
        for (std::string dir = deviceDir; dir.size() > 5; dir = dir.substr(0, dir.rfind('/'))) {
            // The climb goes from the tty's device through the USB interface to the USB device,
            // and ends at the first hit because a hub further up has an idVendor of its own.
            // Without a hit it ends at "/sys", 4 characters long, and the USB texts stay empty.
            if (!Exists(dir + "/idVendor"))
                continue;
            p.vendorId = FirstLine(dir + "/idVendor");
            p.productId = FirstLine(dir + "/idProduct");
            p.serialNumber = FirstLine(dir + "/serial");
            p.description = FirstLine(dir + "/product");
            p.manufacturer = FirstLine(dir + "/manufacturer");
            break;
        }
        ports.push_back(p);
    }
    return ports;
}

std::vector<std::pair<std::string, std::string>> ByIdLinks()
{
    std::vector<std::pair<std::string, std::string>> links;
    const std::string dir = "/dev/serial/by-id/";
    for (const std::string& name : Entries(dir)) {
        // A dangling link comes back unchanged and is left out.
        const std::string target = CanonicalDevicePath(dir + name);
        if (target != dir + name)
            links.emplace_back(target, dir + name);
    }
    return links;
}

#elif defined(_WIN32)

std::vector<ScannedPort> ScanSerialPorts()
{
    std::vector<ScannedPort> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char valueName[256];
        // Both lengths are set anew in each round because RegEnumValueA overwrites them with the
        // sizes it found.
        DWORD nameLen = sizeof valueName;
        char data[256];
        // One byte is held back for the terminator written below, as registry strings need not end
        // with one.
        DWORD dataLen = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, valueName, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        data[dataLen] = '\0';
        ScannedPort p;
        p.name = data;
        p.device = data;
        ports.push_back(p);
    }
    RegCloseKey(key);
    return ports;
}

std::vector<std::pair<std::string, std::string>> ByIdLinks() { return {}; }

#else

// Other systems: the call-out devices of /dev (macOS: cu.*), without descriptions.
std::vector<ScannedPort> ScanSerialPorts()
{
    std::vector<ScannedPort> ports;
    if (DIR* d = ::opendir("/dev")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // On macOS a port also has a tty.* name; taking cu.* alone lists it once.
            if (name.rfind("cu.", 0) == 0)
                ports.push_back({"/dev/" + name, name, "", "", "", "", ""});
        }
        ::closedir(d);
    }
    return ports;
}

std::vector<std::pair<std::string, std::string>> ByIdLinks() { return {}; }

#endif

}  // namespace zt
