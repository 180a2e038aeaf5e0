/*
 * Converts between the opaque Settings bytes and the kernel's termios2, and reads or writes a
 * device's whole line with the TCGETS2 and TCSETS2 ioctls. MakeRaw builds raw settings from ones
 * read earlier without touching any device. SetSpeed and SetDataBits each read the current
 * settings of an open descriptor, change one field and write the whole back, so all other settings
 * stay as they were.
 */
#include "framework/serial_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstring>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace fw::serial_line {

namespace {

// From and Into copy sizeof(termios2) bytes, so the struct must fit the 64-byte buffer.
static_assert(sizeof(termios2) <= sizeof(Settings::bytes));

termios2 From(const Settings& settings)
{
    termios2 t {};
    std::memcpy(&t, settings.bytes, sizeof t);
    return t;
}

void Into(const termios2& t, Settings& settings)
{
    // Zeroing first means the tail past termios2 never keeps bytes from an earlier use of the
    // buffer.
    std::memset(settings.bytes, 0, sizeof settings.bytes);
    std::memcpy(settings.bytes, &t, sizeof t);
}

// The B constant of a speed, so that readers of the classic termios see it too;
// BOTHER for a speed that has none.
tcflag_t SpeedCode(unsigned bitsPerSecond)
{
    struct Known {
        unsigned rate;
        tcflag_t code;
    };
    static constexpr Known known[] = { { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 },
        { 2400, B2400 }, { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 },
        { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 } };
    for (const Known& k : known)
        if (k.rate == bitsPerSecond)
            return k.code;
    // BOTHER makes the kernel take c_ispeed and c_ospeed as given; 3600 bit/s, for instance, has
    // no B constant.
    return BOTHER;
}

void PutSpeed(termios2& t, unsigned bitsPerSecond)
{
    const tcflag_t code = SpeedCode(bitsPerSecond);
    // Both the output speed bits and the input ones above IBSHIFT are cleared, then get the same
    // code: 9600 gives B9600 in both and c_ispeed = c_ospeed = 9600.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
}

bool PutDataBits(termios2& t, int dataBits)
{
    static constexpr tcflag_t sizes[] = { CS5, CS6, CS7, CS8 };
    // errno is set so that callers report a bad size the same way as a refused ioctl.
    if (dataBits < 5 || dataBits > 8) {
        errno = EINVAL;
        return false;
    }
    // For 7 bits sizes[2], CS7, replaces the old size; other c_cflag bits are kept.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[dataBits - 5];
    return true;
}

bool Get(int fd, termios2& t)
{
    return ioctl(fd, TCGETS2, &t) == 0;
}

bool Set(int fd, const termios2& t)
{
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace

bool Read(int fd, Settings& settings) noexcept
{
    termios2 t {};
    if (!Get(fd, t))
        return false;
    Into(t, settings);
    return true;
}

bool Write(int fd, const Settings& settings) noexcept
{
    return Set(fd, From(settings));
}

bool MakeRaw(const Settings& before, unsigned bitsPerSecond, int dataBits, Settings& raw) noexcept
{
    termios2 t = From(before);
    t.c_iflag &= ~static_cast<tcflag_t>(
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    // CLOCAL ignores the modem lines and CREAD switches the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 a read of an empty line fails with EAGAIN, so that 0 means end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    PutSpeed(t, bitsPerSecond);
    // On a bad size `raw` is left as it was.
    if (!PutDataBits(t, dataBits))
        return false;
    Into(t, raw);
    return true;
}

bool SetSpeed(int fd, unsigned bitsPerSecond) noexcept
{
    termios2 t {};
    if (!Get(fd, t))
        return false;
    PutSpeed(t, bitsPerSecond);
    return Set(fd, t);
}

bool SetDataBits(int fd, int dataBits) noexcept
{
    termios2 t {};
    // Short-circuit: nothing is written when the read fails or the size is out of range.
    return Get(fd, t) && PutDataBits(t, dataBits) && Set(fd, t);
}

} // namespace fw::serial_line
