#include "framework/serial.h"
#include "framework/serial_line.h"
#include "framework/serial_lock.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace fw {

namespace {

constexpr std::array<Integer, 16> bitRates = { 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600, 14400,
    19200, 28800, 38400, 57600, 115200, 230400 };
// Data-bits codes 0 to 3 stand for 5 to 8 data bits.
constexpr Integer dataBitsCodes = 4;
int DataBits(Integer code)
{
    return static_cast<int>(code) + 5;
}
unsigned BitRate(Integer code);

// Three quarters of a tty's 4 KiB input buffer: after a read that found this
// much, the next tick might come too late for the kernel to hold it all.
constexpr qsizetype backlogBytes = 3 * 1024;

// What the call was matters: whatever the device says to a speed or a data-bits
// setting means it refused the setting.
enum class Step { LineSetting, Other };

// What the system says when the device has gone from under an open descriptor.
bool MeansGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == ENOENT || error == EBADF;
}

Integer CodeFor(Step step, int error, bool open)
{
    if (open && MeansGone(error))
        return Serial::PortLost;
    switch (error) {
    case EACCES:
    case EPERM:
    case EBUSY:
        return Serial::AccessDenied;
    case ENOENT:
    case ENODEV:
        return Serial::PortNotFound;
    default:
        break;
    }
    if (step == Step::LineSetting)
        return Serial::InvalidOptions;
    if (error == ENOTTY || error == EINVAL)
        return Serial::UnsupportedOperation;
    return Serial::OtherError;
}

QString ToQString(const String& s)
{
    return QString::fromUtf8(s.Bytes().data(), static_cast<qsizetype>(s.Bytes().size()));
}

String FromQString(const QString& s)
{
    return String(s.toStdString());
}

String Received(const QByteArray& data, Encoding encoding)
{
    std::string bytes(data.constData(), static_cast<std::size_t>(data.size()));
    return encoding == Encoding::UTF8 ? String(std::move(bytes)) : String::FromBytes(std::move(bytes));
}

SerialPortProvider& Provider()
{
    static SerialPortProvider provider;
    return provider;
}

// The identities of the USB adapters by their device, from the links udev makes in
// /dev/serial/by-id: for an adapter whose serial number Qt does not give.
std::map<std::string, String> LinksById()
{
    std::map<std::string, String> links;
    constexpr const char* folder = "/dev/serial/by-id";
    DIR* dir = ::opendir(folder);
    if (!dir)
        return links;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string(folder) + "/" + entry->d_name;
        if (char* device = ::realpath(link.c_str(), nullptr)) {
            links.emplace(device, String("by-id:") + entry->d_name);
            std::free(device);
        }
    }
    ::closedir(dir);
    return links;
}

String IdentityOf(const QSerialPortInfo& info, const std::map<std::string, String>& links)
{
    if (info.hasVendorIdentifier() && info.hasProductIdentifier() && !info.serialNumber().isEmpty())
        return FromQString(QStringLiteral("usb:%1:%2:%3")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.serialNumber()));
    const auto link = links.find(info.systemLocation().toStdString());
    return link == links.end() ? String() : link->second;
}

std::vector<Ref<SerialPort>> SystemPorts()
{
    if (Provider())
        return Provider()();
    std::vector<Ref<SerialPort>> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const std::map<std::string, String> links
        = infos.isEmpty() ? std::map<std::string, String>() : LinksById();
    for (const QSerialPortInfo& info : infos)
        ports.push_back(New<SerialPort>(
            FromQString(info.portName()), FromQString(info.systemLocation()), IdentityOf(info, links)));
    return ports;
}

ControlLineRecorder& Recorder()
{
    static ControlLineRecorder recorder;
    return recorder;
}

// What putting an open device back takes, where a signal handler can reach it:
// the run's end by a signal may come while the main thread cannot run. Each
// connection takes a slot before its opening changes anything (its lock first) and
// gives it back when it closes. A slot is free, filled, busy (its connection is
// changing it: a few system calls with the main thread's signals held) or claimed
// by the end; the connection and the end take it from "filled" with one exchange,
// so only one of them touches the device. The table grows by blocks that are never
// freed, so it cannot fill and a handler can walk it at any time.
struct Restorable {
    enum : int { Free, Filled, Busy, Claimed };
    std::atomic<int> state { Free };
    std::atomic<int> fd { -1 }; // the device, once opened
    std::atomic<bool> savedRead { false };
    serial_line::Settings saved {}; // the device's settings before the opening
    serial_lock::Trace lock;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct RestorableBlock {
    std::array<Restorable, 16> entries;
    std::atomic<RestorableBlock*> next { nullptr };
};
RestorableBlock firstBlock;

// While the main thread fills or shuts a slot, no handler may run on it and wait for it.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// A free slot, filled and empty; the table grows when every slot is in use.
Restorable& TakeSlot()
{
    SignalsHeld held;
    RestorableBlock* block = &firstBlock;
    for (;;) {
        for (Restorable& r : block->entries) {
            int expected = Restorable::Free;
            if (r.state.compare_exchange_strong(expected, Restorable::Filled))
                return r;
        }
        RestorableBlock* next = block->next.load();
        if (!next) {
            // Kept for the rest of the run, reachable from the first block.
            next = new RestorableBlock;
            block->next.store(next);
        }
        block = next;
    }
}

// The main thread's hold on its connection's slot while it changes it; false when
// the run's end has claimed the slot meanwhile (the process is ending).
class Holding {
public:
    explicit Holding(Restorable& r)
        : slot_(r)
    {
        int expected = Restorable::Filled;
        held_ = slot_.state.compare_exchange_strong(expected, Restorable::Busy);
    }
    ~Holding()
    {
        if (held_)
            slot_.state.store(Restorable::Filled);
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    explicit operator bool() const { return held_; }
    const serial_line::Settings& Saved() const { return slot_.saved; }

    // Gives the slot back for another connection.
    void Free()
    {
        slot_.fd.store(-1);
        slot_.savedRead.store(false);
        slot_.lock.Clear();
        slot_.state.store(Restorable::Free);
        held_ = false;
    }

private:
    SignalsHeld signals_; // first in, last out
    Restorable& slot_;
    bool held_ = false;
};

void PutBack(Restorable& r) noexcept
{
    const int fd = r.fd.load();
    if (fd >= 0 && r.savedRead.load()) {
        serial_line::Write(fd, r.saved);
        ::ioctl(fd, TIOCNXCL);
    }
    serial_lock::RemoveTraced(r.lock);
}

long long NowNs() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

} // namespace

void RestoreOpenPortsNow() noexcept
{
    const int savedErrno = errno;
    // A busy slot is the main thread's for a few system calls; past this, what it
    // holds is put back all the same.
    const long long patience = NowNs() + 50'000'000;
    for (RestorableBlock* block = &firstBlock; block; block = block->next.load()) {
        for (Restorable& r : block->entries) {
            for (;;) {
                int expected = Restorable::Filled;
                if (r.state.compare_exchange_strong(expected, Restorable::Claimed)) {
                    PutBack(r);
                    break;
                }
                if (expected != Restorable::Busy)
                    break;
                if (NowNs() >= patience) {
                    PutBack(r);
                    break;
                }
                const timespec pause { 0, 1'000'000 };
                ::nanosleep(&pause, nullptr);
            }
        }
    }
    errno = savedErrno;
}

// The device side of a connection: its descriptor and lock, the bytes taken from
// it and not yet read, and two notifiers. One watches for the device hanging up
// and stays on while the port is open; it does not wake for arriving bytes. The
// other wakes for every arrival and is on only while the input backs up.
struct Serial::Impl {
    explicit Impl(Serial& o)
        : owner(o)
    {
        QObject::connect(&hangUp, &QSocketNotifier::activated, [this] {
            if (fd >= 0 && (!TakeWaiting() || HungUp()))
                Lost();
        });
        QObject::connect(&arrivals, &QSocketNotifier::activated, [this] {
            if (fd >= 0 && !TakeWaiting())
                Lost();
        });
    }
    ~Impl() { Shut(); }

    bool IsOpen() const { return fd >= 0; }

    // Opens and sets up the device; the code of what failed, or NoError. The slot
    // for the run's end is taken first, so that a signal at any step of the opening
    // removes the lock and puts back what the opening changed.
    Integer OpenDevice(const QString& path, Integer baud, Integer bits)
    {
        Restorable& r = TakeSlot();
        {
            Holding held(r);
            if (!held)
                return Serial::OtherError; // the run is ending
            lock = serial_lock::DeviceLock::Take(path.toLocal8Bit().toStdString(), r.lock);
            if (!lock) {
                held.Free();
                return Serial::AccessDenied;
            }
        }
        // Not held: the opening of a slow device may take long, and a signal meanwhile
        // must still end the run.
        const int opened = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const int openError = errno;
        Holding held(r);
        if (!held) {
            // The run's end removed the lock; the process ends.
            (void)lock.release();
            if (opened >= 0)
                ::close(opened);
            return Serial::OtherError;
        }
        auto fail = [&](int error) {
            if (opened >= 0)
                ::close(opened);
            lock.reset();
            held.Free();
            return CodeFor(Step::Other, error, false);
        };
        if (opened < 0)
            return fail(openError);
        // Root is not kept out by TIOCEXCL; the lock file keeps out everyone.
        ::ioctl(opened, TIOCEXCL);
        serial_line::Settings raw {};
        if (!serial_line::Read(opened, r.saved)
            || !serial_line::MakeRaw(r.saved, BitRate(baud), DataBits(bits), raw))
            return fail(errno);
        r.fd.store(opened);
        r.savedRead.store(true);
        if (!serial_line::Write(opened, raw)) {
            const int error = errno;
            serial_line::Write(opened, r.saved);
            r.fd.store(-1);
            return fail(error);
        }
        fd = opened;
        slot = &r;
        watching = false;
        if (QCoreApplication::instance()) {
            hangUp.setSocket(fd);
            hangUp.setEnabled(true);
            arrivals.setSocket(fd);
        }
        return Serial::NoError;
    }

    // Closes the device, keeping the bytes taken from it, and gives its slot back.
    // `gone`: the device is no more, so its settings are not put back.
    void Shut(bool gone = false)
    {
        if (fd < 0)
            return;
        hangUp.setEnabled(false);
        arrivals.setEnabled(false);
        Holding held(*std::exchange(slot, nullptr));
        if (!held) {
            // The run's end has put the device back and removed the lock; the process is ending.
            fd = -1;
            (void)lock.release();
            return;
        }
        if (!gone) {
            serial_line::Write(fd, held.Saved());
            ::ioctl(fd, TIOCNXCL);
        }
        ::close(std::exchange(fd, -1));
        lock.reset();
        held.Free();
    }

    bool ApplySpeed(Integer baud) { return serial_line::SetSpeed(fd, BitRate(baud)); }

    // Takes every byte the device holds; false when the device has gone (end of
    // file, or an error other than an empty line).
    bool TakeWaiting()
    {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0)
                received.append(chunk, static_cast<qsizetype>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 && errno == EAGAIN;
        }
    }

    // Whether the device says it hung up or failed, without waiting.
    bool HungUp() const
    {
        pollfd p { fd, 0, 0 };
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    // The program's read: takes the bytes waiting and decides whether to take
    // the next ones as they come. False when the device has gone.
    bool TakeForRead()
    {
        if (!TakeWaiting())
            return false;
        Watch(received.size() >= backlogBytes);
        return true;
    }

    void Watch(bool on)
    {
        if (on == watching || !QCoreApplication::instance())
            return;
        watching = on;
        arrivals.setEnabled(on);
    }

    // The device went away outside a call of the program: closed now, so that a
    // dead descriptor does not keep the loop busy, and reported from the event loop.
    void Lost()
    {
        Shut(true);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        lossPending = true;
        std::weak_ptr<Object> self = owner.weak_from_this();
        std::weak_ptr<void> guard = alive;
        Impl* impl = this;
        QMetaObject::invokeMethod(
            app,
            [self, guard, impl] {
                // Keeps the object alive while its handler runs, if it is counted.
                std::shared_ptr<Object> keep = self.lock();
                if (guard.expired() || !std::exchange(impl->lossPending, false))
                    return;
                Dispatch([impl] { impl->owner.ReportError(Serial::PortLost); });
            },
            Qt::QueuedConnection);
    }

    Serial& owner;
    int fd = -1;
    std::unique_ptr<serial_lock::DeviceLock> lock;
    Restorable* slot = nullptr; // the open device's slot for the run's end, with its settings before
    QByteArray received; // taken from the device, not yet read
    bool watching = false; // the arrivals notifier is on
    bool lossPending = false; // a loss is closed and not yet reported
    std::shared_ptr<void> alive = std::make_shared<int>(0);
    QSocketNotifier hangUp { QSocketNotifier::Exception };
    QSocketNotifier arrivals { QSocketNotifier::Read };
};

const ClassInfo& SerialPort::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("SerialPort", &Object::Lookup()).Build());
    return info;
}

const ClassInfo& SystemClass::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("_SystemClass", &Object::Lookup()).Build());
    return info;
}

Integer SystemClass::SerialPortCount()
{
    return static_cast<Integer>(SystemPorts().size());
}

Ref<fw::SerialPort> SystemClass::SerialPort(Integer index)
{
    std::vector<Ref<fw::SerialPort>> ports = SystemPorts();
    if (index < 0 || index >= static_cast<Integer>(ports.size()))
        return Ref<fw::SerialPort>();
    const Ref<fw::SerialPort>& port = ports[static_cast<std::size_t>(index)];
    if (port)
        identities_[port->Name().ToStdString()] = port->Identity();
    return port;
}

Ref<fw::SerialPort> SystemClass::SerialPortListedAs(const String& name)
{
    const auto remembered = identities_.find(name.ToStdString());
    const bool byIdentity = remembered != identities_.end() && !remembered->second.IsEmpty();
    for (const Ref<fw::SerialPort>& port : SystemPorts())
        if (port && (byIdentity ? port->Identity() == remembered->second : port->Name() == name))
            return port;
    return Ref<fw::SerialPort>();
}

Ref<SystemClass> System()
{
    static Ref<SystemClass> system = New<SystemClass>();
    return system;
}

SerialPortProvider SetSerialPortProvider(SerialPortProvider provider)
{
    return std::exchange(Provider(), std::move(provider));
}

const ClassInfo& Serial::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("Serial", &Object::Lookup())
                                                     .Factory<Serial>()
                                                     .Interface("Writeable")
                                                     .Interface("Readable")
                                                     .Op("ClearBreak")
                                                     .Op("Close")
                                                     .Op("EOF", {}, "Boolean")
                                                     .Op("Flush")
                                                     .Op("LeaveDTROnClose")
                                                     .Op("LineChangeNotification", { "Integer()" })
                                                     .Op("LineChangeNotification", { "Integer..." })
                                                     .Op("LookAhead", { "TextEncoding" }, "String")
                                                     .Op("Open", {}, "Boolean")
                                                     .Op("Poll")
                                                     .Op("Read", { "Integer", "TextEncoding" }, "String")
                                                     .Op("ReadAll", { "TextEncoding" }, "String")
                                                     .Op("ReadError", {}, "Boolean")
                                                     .Op("Reset")
                                                     .Op("SetBreak")
                                                     .Op("Write", { "String" })
                                                     .Op("WriteError", {}, "Boolean")
                                                     .Op("XmitWait")
                                                     .Op("_DependencyList")
                                                     .Event("DataAvailable")
                                                     .Event("Error")
                                                     .Event("LineStateChanged")
                                                     .Build());
    return info;
}

namespace {
unsigned BitRate(Integer code)
{
    return static_cast<unsigned>(bitRates[static_cast<std::size_t>(code)]);
}
} // namespace

Integer Serial::BitsPerSecond(Integer baudCode)
{
    if (baudCode < 0 || baudCode >= static_cast<Integer>(bitRates.size()))
        return 0;
    return bitRates[static_cast<std::size_t>(baudCode)];
}

Serial::Serial()
    : impl_(std::make_unique<Impl>(*this))
{
}
Serial::~Serial() = default;

void Serial::SetSerialPort(const Ref<fw::SerialPort>& port)
{
    port_ = port;
}

bool Serial::Open()
{
    if (IsOpen())
        return true;
    // An Error handler may let this object go before Open returns.
    std::shared_ptr<Object> keep = weak_from_this().lock();
    Impl& impl = *impl_;
    impl.lossPending = false;
    impl.received.clear();
    if (!port_ || port_->Path().IsEmpty()) {
        ReportError(PortNotFound);
        return false;
    }
    const Integer code = impl.OpenDevice(ToQString(port_->Path()), baud_, bits_);
    if (code != NoError) {
        ReportError(code);
        return false;
    }
    if (dtrSet_)
        SetDataTerminalReady(dtr_);
    if (rtsSet_)
        SetRequestToSend(rts_);
    return IsOpen();
}

void Serial::Close()
{
    impl_->Shut();
    impl_->lossPending = false;
}

bool Serial::IsOpen() const
{
    return impl_->IsOpen();
}

void Serial::Failed(bool settingLine)
{
    const Integer code = CodeFor(settingLine ? Step::LineSetting : Step::Other, errno, true);
    if (code == PortLost)
        impl_->Shut(true);
    ReportError(code);
}

void Serial::SetBaud(Integer code)
{
    if (BitsPerSecond(code) == 0) {
        ReportError(InvalidOptions);
        return;
    }
    baud_ = code;
    if (IsOpen() && !impl_->ApplySpeed(code))
        Failed(true);
}

void Serial::SetBits(Integer code)
{
    if (code < 0 || code >= dataBitsCodes) {
        ReportError(InvalidOptions);
        return;
    }
    bits_ = code;
    if (IsOpen() && !serial_line::SetDataBits(impl_->fd, DataBits(code)))
        Failed(true);
}

void Serial::SetControlLine(ControlLine line, bool raised)
{
    if (!IsOpen())
        return;
    if (Recorder()) {
        Recorder()(line, raised);
        return;
    }
    int bit = line == ControlLine::DataTerminalReady ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(impl_->fd, raised ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        Failed(false);
}

void Serial::SetDataTerminalReady(bool raised)
{
    dtr_ = raised;
    dtrSet_ = true;
    SetControlLine(ControlLine::DataTerminalReady, raised);
}

void Serial::SetRequestToSend(bool raised)
{
    rts_ = raised;
    rtsSet_ = true;
    SetControlLine(ControlLine::RequestToSend, raised);
}

void Serial::Reset()
{
    if (!IsOpen())
        return;
    impl_->received.clear();
    if (::tcflush(impl_->fd, TCIOFLUSH) != 0)
        Failed(false);
}

String Serial::ReadAll(Encoding encoding)
{
    Impl& impl = *impl_;
    const bool lost = impl.IsOpen() && !impl.TakeForRead();
    const QByteArray data = std::exchange(impl.received, {});
    if (lost) {
        // What arrived before the loss still counts; a handler may let this object go.
        std::shared_ptr<Object> keep = weak_from_this().lock();
        impl.Shut(true);
        ReportError(PortLost);
    }
    return Received(data, encoding);
}

String Serial::LookAhead(Encoding encoding) const
{
    Impl& impl = *impl_;
    // The bytes move from the device into the layer, where the next read finds them.
    if (impl.IsOpen() && !impl.TakeWaiting())
        impl.Lost();
    return Received(impl.received, encoding);
}

void Serial::ReportError(Integer code)
{
    lastError_ = code;
    RaiseEvent("Error");
}

ControlLineRecorder SetControlLineRecorder(ControlLineRecorder recorder)
{
    return std::exchange(Recorder(), std::move(recorder));
}

} // namespace fw
