#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "line_words.h"
#include "net_endpoint.h"
#include "rs485.h"

namespace zt {

// A blocking byte stream with timeouts, without Qt: a serial device (8N1, no flow control) or
// a TCP connection. The companion and the poller talk to their sensors through it; each stream
// is used by one thread at a time.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    enum class Result {
        Data,     // bytes were appended
        Timeout,  // nothing came within the time
        Failed,   // the device went away or the connection ended; *error says why
    };

    // Waits up to `waitMs` for bytes, then appends what waits, at most `max` bytes, to *into.
    // `waitMs` 0 takes what is there without waiting.
    virtual Result Read(std::string* into, std::size_t max, int waitMs, std::string* error) = 0;
    // Writes all of `bytes` within `waitMs`; false with the reason in *error.
    virtual bool Write(const std::string& bytes, int waitMs, std::string* error) = 0;
    // Drops what arrived and was not read.
    virtual void DropInput() = 0;
    // The reader cannot judge before `n` more bytes are in: a serial driver may hold the bytes
    // until then, so that a reply wakes the reader once, not once per byte. Bytes short of it
    // are still returned by a Read that does not wait; a device that went away is still told.
    virtual void Await(std::size_t n) { (void)n; }
};

// Opens the serial device `path` at `baud`, 8N1, no flow control, for this program alone: the
// same lock file as Qt's serial port takes (so the window and the companion exclude each other,
// by whatever name, a by-id link or its tty, each reaches the adapter) and an exclusive open.
// Null on failure, with the kind in *problem and the system's words in *detail. With `rs485` on,
// the driver switches the transmitter (Linux: its RS-485 mode, TIOCSRS485; Windows: RTS
// toggling); a driver that refuses is a failure, Unsupported, with its answer in *detail.
std::unique_ptr<ByteStream> OpenSerialDevice(const std::string& path, int baud, OpenProblem* problem,
                                             std::string* detail, const Rs485& rs485 = Rs485());

// Connects to `endpoint` within `waitMs`, Nagle's delay off (a request is one small write).
// Null on failure, with the kind in *problem and the system's words in *detail. With `stop`,
// the name's lookup and the connect end early once it says so (on POSIX; a lookup that is left
// goes on in a thread of its own, which frees what it finds). `stop` is asked on the calling
// thread.
std::unique_ptr<ByteStream> ConnectTcp(const NetEndpoint& endpoint, int waitMs, NetProblem* problem,
                                       std::string* detail, const std::function<bool()>& stop = nullptr);

}  // namespace zt
