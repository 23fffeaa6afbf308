#pragma once

namespace zt {

// The rate a serial device's termios holds, in baud, whatever the rate (constants and custom
// rates alike); 0 where it cannot be told. On a pseudo-terminal's master end this is the rate
// that the program at the other end set.
int LineRateOf(int fd);
// Sets a rate termios has no constant for (14400, ...) through the kernel's termios2; false
// where the system cannot. A later tcsetattr() puts a standard rate back.
bool SetLineRate(int fd, int baud);

}  // namespace zt
