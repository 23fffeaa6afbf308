#pragma once

#include <string>

namespace zt {

// How a command line or a configuration names it; the line layer (byte_stream.h) applies it.
// Direction control of an RS-485 transmitter that the program, not the adapter, switches: RTS
// drives the line while a request goes out (a Raspberry Pi's UART with a MAX485, industrial
// boards). Most USB adapters switch by themselves and need none of it.
struct Rs485 {
    enum class Rts {
        None,       // the adapter switches by itself (the default)
        OnSend,     // RTS high while sending, low after
        AfterSend,  // RTS low while sending, high after (a transceiver with an inverted enable)
    };
    Rts rts = Rts::None;
    int delayBeforeMs = 0;  // RTS set this long before the first byte
    int delayAfterMs = 0;   // and held this long after the last

    bool On() const { return rts != Rts::None; }
};

// "on-send", "after-send", each optionally followed by ",BEFORE,AFTER" in milliseconds (0..1000),
// or "off". False with *error saying why.
bool ParseRs485(const std::string& text, Rs485* out, std::string* error);

}  // namespace zt
