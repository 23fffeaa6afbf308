// Through the kernel's termios2, which holds any rate as a number; its header clashes with
// <termios.h>, hence a file of its own.

#include "line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zt {

int LineRateOf(int fd)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return int(tio.c_ospeed);
}

bool SetLineRate(int fd, int baud)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = unsigned(baud);
    tio.c_ospeed = unsigned(baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace zt
