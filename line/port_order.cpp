/*
 * Puts serial ports in a fixed order and hands the unpinned numbers out along it.
 * AssignPortNumbers leaves out the ports that are pinned, OrderPorts sorts the rest with
 * NaturalLess, and the free numbers take them in turn. CanonicalDevicePath lets a pin and a
 * present port match when their paths differ only by symlinks. No state is kept between calls.
 */
#include "port_order.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string_view>

#ifndef _WIN32
#include <climits>
#include <stdlib.h>
#endif

namespace zt {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Compares two runs of decimal digits by value; leading zeros do not count.
int CompareNumbers(std::string_view a, std::string_view b)
{
    // One digit is kept, so "000" becomes "0". With the zeros gone the longer run is the larger
    // number and equal lengths compare as text, so no run is too long for an integer. "007"
    // against "10" becomes "7" against "10", and the shorter is less.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareNoCase(std::string_view a, std::string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return Lower(a[i]) < Lower(b[i]) ? -1 : 1;
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Compares run by run, a run being all digits or all other characters. For ttyUSB2 and ttyUSB10
// the runs "ttyUSB" tie, then 2 is below 10 and the result is -1.
int NaturalCompare(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = IsDigit(a[i]);
        const bool digitB = IsDigit(b[j]);
        std::size_t endA = i;
        while (endA < a.size() && IsDigit(a[endA]) == digitA)
            ++endA;
        std::size_t endB = j;
        while (endB < b.size() && IsDigit(b[endB]) == digitB)
            ++endB;
        const std::string_view runA = std::string_view(a).substr(i, endA - i);
        const std::string_view runB = std::string_view(b).substr(j, endB - j);
        int c;
        if (digitA && digitB)
            c = CompareNumbers(runA, runB);
        else if (digitA != digitB)
            c = digitA ? -1 : 1;  // digits before letters, as in plain character order
        else
            c = CompareNoCase(runA, runB);
        if (c != 0)
            return c;
        i = endA;
        j = endB;
    }
    // Each run so far tied, so the name that ends first goes first: ttyS before ttyS0.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);  // equal up to case or leading zeros: any fixed order will do
}

}  // namespace

bool IsUsbPortName(const std::string& name) { return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0; }

bool NaturalLess(const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; }

std::vector<std::string> OrderPorts(std::vector<PresentPort> ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const PresentPort& a, const PresentPort& b) {
        if (a.usb != b.usb)
            return a.usb;
        return NaturalLess(a.name, b.name);
    });
    std::vector<std::string> devices;
    for (const PresentPort& port : ports)
        devices.push_back(port.device);
    return devices;
}

PortNumbers AssignPortNumbers(const PortNumbers& pins, const std::vector<PresentPort>& present)
{
    std::set<std::string> pinned;
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
        if (pins[n].empty())
            continue;
        // Both spellings go in, and both spellings of a present port are looked up below, so a pin
        // on a link and a port listed by its tty still meet.
        pinned.insert(pins[n]);
        pinned.insert(CanonicalDevicePath(pins[n]));
    }
    std::vector<PresentPort> free;
    for (const PresentPort& port : present)
        if (!pinned.count(port.device) && !pinned.count(CanonicalDevicePath(port.device)))
            free.push_back(port);
    const std::vector<std::string> order = OrderPorts(free);
    PortNumbers assigned;
    std::size_t next = 0;
    // A pin keeps its number from other ports even while its device is absent. With pins on 1 and
    // 3, two free ports get 2 and 4; ports left over after the last number get none.
    for (int n = kFirstPortNumber; n <= kLastPortNumber && next < order.size(); ++n)
        if (pins[n].empty())
            assigned[n] = order[next++];
    return assigned;
}

std::string CanonicalDevicePath(const std::string& path)
{
#ifdef _WIN32
    return path;
#else
    char resolved[PATH_MAX];
    // The port scan compares the result with what it passed in to see that a path led nowhere, so
    // failure has to return the path unchanged.
    if (path.empty() || !realpath(path.c_str(), resolved))
        return path;
    return resolved;
#endif
}

}  // namespace zt
