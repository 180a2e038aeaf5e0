// A serial device's line settings, through the kernel's termios2: unlike glibc's
// termios it carries both speeds whatever they are, those without a B constant
// (250000 bit/s, or our 3600) included, so a line is set and put back exactly.
// Its header cannot share a file with <termios.h>, hence this file of its own.
#pragma once

namespace fw::serial_line {

// A device's whole line settings, as the kernel gives them.
struct Settings {
    alignas(8) unsigned char bytes[64];
};

// Reads the settings of the open device; false with errno set when it cannot.
bool Read(int fd, Settings& settings) noexcept;
// Puts settings read before back; callable from a signal handler.
bool Write(int fd, const Settings& settings) noexcept;

// The counter's raw line on top of `before`: no echo, no line editing, no
// translation, no flow control, parity none, one stop bit, the receiver on, modem
// lines ignored, a read returning each byte as it comes; `bitsPerSecond` both ways
// and `dataBits` (5 to 8) data bits.
bool MakeRaw(const Settings& before, unsigned bitsPerSecond, int dataBits, Settings& raw) noexcept;

// Changes one setting of the open device, both ways for the speed.
bool SetSpeed(int fd, unsigned bitsPerSecond) noexcept;
bool SetDataBits(int fd, int dataBits) noexcept;

} // namespace fw::serial_line
