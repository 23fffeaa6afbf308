// Rates termios has no constant for, through the kernel's termios2 (BOTHER). Its header
// clashes with <termios.h>, hence a file of its own.

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zt {

bool SetCustomBaud(int fd, int baud)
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
