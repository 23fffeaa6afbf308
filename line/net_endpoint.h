#pragma once

#include <cstdint>
#include <string>

namespace zt {

// A sensor reached over the network instead of a serial device:
//   tcp://HOST:PORT         RTU frames, CRC included, on a TCP stream (serial device servers)
//   modbus-tcp://HOST:PORT  Modbus TCP (MBAP header, no CRC; gateways, port 502 as a rule)
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]).
struct NetEndpoint {
    enum class Framing { Rtu, Mbap };
    Framing framing = Framing::Rtu;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};

// Whether `device` is meant as a network endpoint ("scheme://..."), right or wrong;
// anything else is a serial device.
bool IsNetworkDevice(const std::string& device);

// False with a one-line reason in *error when `text` is not one of the forms above.
bool ParseEndpoint(const std::string& text, NetEndpoint* endpoint, std::string* error);

}  // namespace zt
