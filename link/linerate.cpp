// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/linerate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace linerate {

bool set(int fd, int baudrate)
{
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return false;
    // Both the output rate field and the input rate field (shifted by IBSHIFT) are cleared and set
    // to BOTHER. The kernel then takes c_ispeed and c_ospeed as plain numbers.
    line.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = speed_t(baudrate);
    line.c_ospeed = speed_t(baudrate);
    return ::ioctl(fd, TCSETS2, &line) == 0;
}

int get(int fd)
{
    struct termios2 line;
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return -1;
    return int(line.c_ospeed);
}

} // namespace linerate
