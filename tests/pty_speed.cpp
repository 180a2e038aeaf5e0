// The kernel's own termios2, which carries any speed; it cannot share a file with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <string>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace testing_support {

long DeviceSpeed(int fd, bool input)
{
    struct termios2 t { };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return static_cast<long>(input ? t.c_ispeed : t.c_ospeed);
}

bool SetDeviceSpeed(int fd, unsigned bitsPerSecond)
{
    struct termios2 t { };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    return ioctl(fd, TCSETS2, &t) == 0;
}

std::string DeviceLine(int fd)
{
    struct termios2 t { };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

} // namespace testing_support
