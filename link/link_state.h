#pragma once

#include <cstdint>

namespace zt {

// What the link keeps of its line for the window: plain data, one instance, owned by the link
// and written by it alone; all access is on the user-interface thread. A request's own fields
// (its CRC, what its reply is read as) travel with the request.
struct LinkState {
    std::int16_t CommNum = 0;   // port number, 1..16; 0 when not known
    std::int16_t CommRate = 0;  // baud rate; 0 when not known
    bool PortReady = false;
    std::int32_t EventCount = 0;
};

}  // namespace zt
