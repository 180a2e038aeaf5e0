/*
 * Gives the tests a pseudo-terminal pair, a replaceable link path for a port, and scoped hooks
 * that swap the framework's port list and control-line recorder. Pty keeps both ends open: writes
 * go into the master as the far end of a line, and the slave's descriptor is kept so its settings
 * and pending bytes can be read. The speed and raw-line readings go through helpers declared here
 * and defined with the kernel's termios2. The scoped classes save the hook they replace and put it
 * back when destroyed. Pump and PumpUntil run the Qt event loop, so a QCoreApplication must exist
 * first.
 */
#include "tests/pty_helper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// Defined in pty_speed.cpp, which uses the kernel's termios2 headers that cannot be included next
// to <termios.h>.
long DeviceSpeed(int fd, bool input);
bool SetDeviceSpeed(int fd, unsigned bitsPerSecond);
std::string DeviceLine(int fd);

Pty::Pty()
{
    char name[PATH_MAX] = {};
    // openpty writes the slave's path into name, which is zero-filled and PATH_MAX long, so the
    // path is null-terminated; both descriptors are kept until destruction.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
}

Pty::~Pty()
{
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

std::string Pty::Name() const
{
    // rfind with position 0 only tests for the prefix: "/dev/pts/3" gives "pts/3", and any other
    // path is returned unchanged.
    return path_.rfind("/dev/", 0) == 0 ? path_.substr(5) : path_;
}

fw::Ref<fw::SerialPort> Pty::Port() const
{
    return fw::New<fw::SerialPort>(fw::String(Name()), fw::String(path_));
}

void Pty::Write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop keeps going from where the last
        // write stopped.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // When the master is full, this waits up to 100 ms for room and retries; the result of
        // poll is ignored because the retry settles it.
        if (n < 0 && errno == EAGAIN) {
            pollfd p { master_, POLLOUT, 0 };
            ::poll(&p, 1, 100);
            continue;
        }
        // A write of zero bytes, or any error other than EINTR and EAGAIN, ends the loop with an
        // exception rather than spinning.
        if (n <= 0)
            throw std::runtime_error("write to the pty master failed");
        done += static_cast<std::size_t>(n);
    }
}

void Pty::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Setting -1 makes a second call, or the destructor after an explicit call, close nothing.
    master_ = -1;
}

termios Pty::Attributes() const
{
    termios t {};
    // If tcgetattr fails, the caller gets the zero-filled struct.
    tcgetattr(slave_, &t);
    return t;
}

long Pty::Speed() const
{
    return DeviceSpeed(slave_, false);
}

long Pty::InputSpeed() const
{
    return DeviceSpeed(slave_, true);
}

void Pty::SetSpeed(unsigned bitsPerSecond)
{
    if (!SetDeviceSpeed(slave_, bitsPerSecond))
        throw std::runtime_error("cannot set the pty's speed");
}

std::string Pty::Line() const
{
    return DeviceLine(slave_);
}

int Pty::Pending() const
{
    int n = 0;
    // FIONREAD on the slave counts the bytes waiting to be read there; -1 means the ioctl failed.
    return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
}

int Pty::OpenDescriptors() const
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    // The descriptor that opendir uses to read /proc/self/fd also appears in the listing, so it is
    // skipped.
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // Skips "." and ".."; atoi gives 0 for them, so the name check is what excludes them.
        if (entry->d_name[0] == '.' || fd == own)
            continue;
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not null-terminate and returns -1 on failure; the length is clamped at 0,
        // so a failed read gives an empty name that matches nothing.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The device's node goes once its far end has closed; open descriptors stay.
        const std::string name(target, static_cast<std::size_t>(n > 0 ? n : 0));
        if (name == path_ || name == path_ + " (deleted)")
            ++count;
    }
    closedir(dir);
    return count;
}

PortLink::PortLink(const std::string& name)
{
    // The link gets a folder of its own so its name can be anything the test picks; the destructor
    // removes the link and then the folder.
    char pattern[] = "/tmp/vantrope-link-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ + "/" + name;
}

PortLink::~PortLink()
{
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

void PortLink::PointTo(const std::string& device)
{
    // The new link is made beside the old one and renamed over it; rename replaces atomically, so
    // the path always names either the old device or the new one. A leftover ".new" is unlinked
    // first so symlink does not fail with EEXIST.
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(device.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot point the port link");
}

ScopedPortList::ScopedPortList(std::vector<fw::Ref<fw::SerialPort>> ports)
    : ports_(std::move(ports))
{
    // The provider reads ports_ through this, so a later Set changes what the next call returns;
    // each call adds one to asked.
    previous_ = fw::SetSerialPortProvider([this] {
        ++asked;
        return ports_;
    });
}

ScopedPortList::~ScopedPortList()
{
    fw::SetSerialPortProvider(std::move(previous_));
}

ScopedControlLines::ScopedControlLines()
{
    // Each call is appended to calls in the order it arrives; the recorder it replaces is restored
    // on destruction.
    previous_ = fw::SetControlLineRecorder(
        [this](fw::ControlLine line, bool raised) { calls.emplace_back(line, raised); });
}

ScopedControlLines::~ScopedControlLines()
{
    fw::SetControlLineRecorder(std::move(previous_));
}

void Pump(int milliseconds)
{
    QEventLoop loop;
    // The timer is owned by the loop and quits it, so exec returns after about that many
    // milliseconds.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // The condition is tested before any pumping, so one that already holds returns true without
    // running the loop; otherwise the loop runs in 2 ms steps.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Pump(2);
    }
    return true;
}

std::string AllByteValues(int times)
{
    std::string bytes;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
    return bytes;
}

} // namespace testing_support
