#pragma once

#include <cstdint>
#include <string>

namespace zt {

// The fields shared by every handler of the window. Plain data, one instance,
// owned by the link; all access is on the user-interface thread.
struct LinkState {
    std::int16_t CommNum = 0;   // port number, 1..16; 0 when not known
    std::int16_t CommRate = 0;  // baud rate; 0 when not known
    std::uint8_t HiByte = 0;    // CRC byte sent first
    std::uint8_t LoByte = 0;    // CRC byte sent second
    std::int16_t StartReadId = 0;
    bool PortReady = false;
    std::string CmdText;
    std::int16_t ReplyMode = 0;
    std::int16_t ReplyLen = 0;  // as the request recorded it; the link waits for the reader's length
    std::int32_t EventCount = 0;
    std::int16_t SetIndex = 0;
};

}  // namespace zt
