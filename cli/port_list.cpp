/*
 * Gathers what the scan knows of each serial port, adds its by-id link and its number, sorts the
 * result and prints it as text or JSON. One pass over the scan fills two lists: the ports to
 * return, and the entries from which numbers are assigned outside Windows. Those numbers are then
 * matched back to the ports by device path.
 */
#include "port_list.h"

#include <algorithm>

#include "cli_output.h"
#include "port_order.h"
#include "port_scan.h"

namespace zt {

std::vector<ListedPort> ListSerialPorts()
{
    const std::vector<ScannedPort> scanned = ScanSerialPorts();
    const auto links = ByIdLinks();

    std::vector<ListedPort> ports;
    std::vector<PresentPort> present;
    for (const ScannedPort& s : scanned) {
        ListedPort p;
        p.device = s.device;
#ifdef _WIN32
        // COM3, as --port and the window's list name it.
        if (s.name.size() > 3 && s.name.compare(0, 3, "COM") == 0 &&
            std::all_of(s.name.begin() + 3, s.name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            p.number = std::stoi(s.name.substr(3));
#endif
        const std::string canonical = CanonicalDevicePath(s.device);
        // Links are matched by the canonical path, not by the name the scan gave. If several point
        // to one device, the last in the list wins; with none, byId stays empty.
        for (const auto& [target, path] : links)
            if (target == canonical)
                p.byId = path;
        p.vendorId = s.vendorId;
        p.productId = s.productId;
        p.serialNumber = s.serialNumber;
        p.description = s.description;
        p.manufacturer = s.manufacturer;
        ports.push_back(p);
        present.push_back({s.device, s.name, IsUsbPortName(s.name) || !s.vendorId.empty()});
    }
#ifndef _WIN32
    // The window numbers its ports by the same rule (link/port_map.h), without pins here.
    const PortNumbers numbers = AssignPortNumbers(PortNumbers(), present);
    // Empty entries are numbers that no port holds. A port whose device is in no entry keeps no
    // number.
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n)
        for (ListedPort& p : ports)
            if (!numbers[n].empty() && p.device == numbers[n])
                p.number = n;
#endif
    // Numbered ones first by number; the rest (beyond the window's list) after them by name.
    std::stable_sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) {
        if (a.number && b.number)
            return *a.number < *b.number;
        // Just one of the two has a number here, and it goes first: numbers 2, none, 1 come out as
        // 1, 2, none.
        if (a.number || b.number)
            return a.number.has_value();
        return NaturalLess(a.device, b.device);
    });
    return ports;
}

void PrintPorts(bool json)
{
    const std::vector<ListedPort> ports = ListSerialPorts();
    auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    for (const ListedPort& p : ports) {
        if (json) {
            // The keys are the same for each port, whatever is known of it; an unknown text
            // becomes a default Json value, not an empty string.
            PrintLine(JsonText({{"port", p.number ? Json(*p.number) : Json()},
                                {"device", p.device},
                                {"by_id", text(p.byId)},
                                {"vendor_id", text(p.vendorId)},
                                {"product_id", text(p.productId)},
                                {"serial_number", text(p.serialNumber)},
                                {"description", text(p.description)},
                                {"manufacturer", text(p.manufacturer)}}));
            continue;
        }
        // The window's number first, as its list shows it, then what identifies the adapter.
        std::string line = p.number ? std::to_string(*p.number) : std::string("-");
        line += "  " + p.device;
        std::vector<std::string> about;
        if (!p.vendorId.empty())
            about.push_back("USB " + p.vendorId + ":" + p.productId);
        if (!p.serialNumber.empty())
            about.push_back("serial number " + p.serialNumber);
        for (const std::string& s : {p.description, p.manufacturer})
            if (!s.empty())
                about.push_back(s);
        if (!p.byId.empty())
            about.push_back(p.byId);
        // Two spaces set the details off from the device and commas part them, as in "1
        // /dev/ttyUSB0  USB 0403:6001, serial number A1".
        for (std::size_t i = 0; i < about.size(); ++i)
            line += (i == 0 ? "  " : ", ") + about[i];
        PrintLine(line);
    }
    // Goes to stderr in JSON mode too, so a script's output holds nothing but port objects.
    if (ports.empty())
        std::fputs("zt55w31-cli: no serial ports found\n", stderr);
}

}  // namespace zt
