// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The line rate of a serial port through the kernel's arbitrary-rate interface, which takes
// any rate the driver can make, not only those with a standard constant. Kept apart because its
// kernel header cannot share a file with <termios.h>.
namespace linerate {

// Sets input and output rate; false when the driver refuses the request.
bool set(int fd, int baudrate);
// The output rate the line has now, or -1.
int get(int fd);

} // namespace linerate
