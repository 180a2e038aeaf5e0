// The serial layer on real pseudo-terminals: opening, line settings, reading,
// errors and the system's port list.
#include "framework/serial.h"
#include "framework/serial_lock.h"
#include "tests/child_process.h"
#include "tests/pty_helper.h"

#include <QSerialPortInfo>

#include <gtest/gtest.h>

#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using testing_support::AllByteValues;
using testing_support::Pty;
using testing_support::Pump;
using testing_support::PumpUntil;
using testing_support::ScopedControlLines;
using testing_support::ScopedPortList;

namespace {

// Records the code of every Error event it raises.
class RecordingSerial : public fw::Serial {
    // The macro declares the Lookup defined below, which registers this class with the framework
    // so that fw::New can make it.
    FW_OBJECT(RecordingSerial)
public:
    // Codes in the order the Error events came. Tests compare the whole list, so a duplicated
    // event shows as a second entry.
    std::vector<fw::Integer> errors;
};

} // namespace

const fw::ClassInfo& RecordingSerial::Lookup()
{
    // The static local registers the class once, on the first call, as a subclass of Serial's
    // class info. The Error hook appends what LastErrorCode holds when each event fires.
    static const fw::ClassInfo& info
        = fw::RegisterClass(fw::ClassBuilder("RecordingSerial", &fw::Serial::Lookup())
                                .Factory<RecordingSerial>()
                                .Hook("Error",
                                    [](fw::Object& o, fw::EventArgs&) {
                                        auto& serial = static_cast<RecordingSerial&>(o);
                                        serial.errors.push_back(serial.LastErrorCode());
                                    })
                                .Build());
    return info;
}

namespace {

using Codes = std::vector<fw::Integer>;

// Expects the opening to succeed but returns the object either way, so the test goes on and still
// shows its later failures.
fw::Ref<RecordingSerial> OpenOn(const Pty& pty)
{
    auto serial = fw::New<RecordingSerial>();
    serial->SetSerialPort(pty.Port());
    EXPECT_TRUE(serial->Open());
    return serial;
}

// Compares raw bytes, so values that are not text, NUL among them, are compared as they are.
std::string Bytes(const fw::String& s)
{
    return s.Bytes();
}

// ---- Opening ----------------------------------------------------------------

TEST(SerialOpen, OpensAPtyWithTheSettingsOfANewConnection)
{
    Pty pty;
    auto serial = OpenOn(pty);
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->errors, Codes {}) << "the NoError that Qt signals on opening is no error";
    EXPECT_EQ(serial->LastErrorCode(), fw::Serial::NoError);

    const termios t = pty.Attributes();
    // A new connection runs at 9600 with 8 data bits, no parity and one stop bit, taking raw input
    // without flow control.
    EXPECT_EQ(pty.Speed(), 9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_lflag & ICANON, 0u) << "raw: every byte is passed on as it comes";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    // A second Open on an open connection gives true and raises nothing.
    EXPECT_TRUE(serial->Open()) << "opening an open connection changes nothing";
    EXPECT_EQ(serial->errors, Codes {});
}

TEST(SerialOpen, AppliesSettingsMadeBeforeTheOpening)
{
    Pty pty;
    auto serial = fw::New<RecordingSerial>();
    // Settings made before a port is set are kept and applied by the opening.
    serial->SetBaud(fw::Serial::Baud57600);
    serial->SetBits(fw::Serial::Bits8);
    serial->SetSerialPort(pty.Port());
    ASSERT_TRUE(serial->Open());
    EXPECT_EQ(pty.Speed(), 57600);
    EXPECT_EQ(pty.Attributes().c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(serial->errors, Codes {});
}

struct OpenFailure {
    const char* label;
    std::string path; // empty: no port set
    fw::Integer code;
    friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.label; }
};

class SerialOpenFails : public ::testing::TestWithParam<OpenFailure> { };

TEST_P(SerialOpenFails, RaisesErrorWithItsCodeAndGivesFalse)
{
    const OpenFailure& c = GetParam();
    // Each path of its own: the device lock is taken before the opening fails.
    std::string path = c.path;
    std::string file, dir;
    // The placeholder paths become fresh temporary ones, removed at the end, so no run finds a
    // lock left by another.
    if (path == "<regular file>") {
        char name[] = "/tmp/vantrope-file-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path = file = name;
    } else if (path == "<directory>") {
        char name[] = "/tmp/vantrope-dir-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        path = dir = name;
    }
    auto serial = fw::New<RecordingSerial>();
    if (!path.empty())
        serial->SetSerialPort(fw::New<fw::SerialPort>(fw::String("port"), fw::String(path)));
    // The failure raises exactly one Error event before Open returns false.
    EXPECT_FALSE(serial->Open());
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->errors, Codes { c.code }) << "one event, raised before Open returned";
    EXPECT_EQ(serial->LastErrorCode(), c.code);
    EXPECT_EQ(Bytes(serial->ReadAll()), "") << "reading an unopened connection is no failure";
    if (!file.empty())
        ::unlink(file.c_str());
    if (!dir.empty())
        ::rmdir(dir.c_str());
}

// Without a port set, the opening fails as a missing path does. A regular file and /dev/null both
// exist but take no serial settings.
INSTANTIATE_TEST_SUITE_P(Cases, SerialOpenFails,
    ::testing::Values(OpenFailure { "NoPortSet", "", fw::Serial::PortNotFound },
        OpenFailure { "MissingPath", "/nonexistent/ttyGONE-serial-test", fw::Serial::PortNotFound },
        OpenFailure { "RegularFile", "<regular file>", fw::Serial::UnsupportedOperation },
        OpenFailure { "Directory", "<directory>", fw::Serial::OtherError },
        OpenFailure { "DevNull", "/dev/null", fw::Serial::UnsupportedOperation }),
    [](const auto& row) { return std::string(row.param.label); });

TEST(SerialOpen, ADeviceHeldByAnotherConnectionIsDeniedUntilThatOneIsReleased)
{
    Pty pty;
    auto first = OpenOn(pty);
    auto second = fw::New<RecordingSerial>();
    second->SetSerialPort(pty.Port());
    // The first connection holds the device's lock, so the second is denied without opening the
    // device.
    EXPECT_FALSE(second->Open());
    EXPECT_EQ(second->errors, Codes { fw::Serial::AccessDenied });

    first = nullptr; // the last reference: closes the port and removes its lock
    EXPECT_EQ(pty.OpenDescriptors(), 1) << "only the test's own descriptor is left";
    // The lock went with the first connection, so the same object now opens.
    EXPECT_TRUE(second->Open());
}

// ---- Lock files ----------------------------------------------------------------

// A process of the test's own that holds a lock: alive until the object goes, under
// the command name it is given, and keeping `flocked` under flock if given; or
// already gone (waited for, so its ID names no process).
class Holder {
public:
    // The pipe makes the parent wait until the child has taken its name and its flock. Any lock
    // the test writes next is judged against a holder already in its final state. The flock
    // descriptor is never closed, so that lock lasts as long as the child.
    explicit Holder(bool alive, const char* name = nullptr, const std::string& flocked = {})
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        // id_ keeps the child's ID after reaping sets pid_ to -1, so a gone holder's Pid still
        // gives the ID its lock records.
        id_ = pid_ = ::fork();
        if (pid_ == 0) {
            if (name)
                ::prctl(PR_SET_NAME, name);
            if (!flocked.empty())
                ::flock(::open(flocked.c_str(), O_RDONLY), LOCK_EX);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            if (alive)
                ::pause();
            ::_exit(0);
        }
        char byte;
        [[maybe_unused]] const ssize_t heard = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // A dead child not yet waited for still holds its ID, and a signal 0 to it would succeed;
        // reaping it frees the ID.
        if (!alive)
            Reap();
    }
    // Only a holder not yet reaped is killed. SIGKILL ends pause at once, and waitpid reaps the
    // child before the object goes.
    ~Holder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }
    pid_t Pid() const { return id_; }

private:
    // std::exchange sets pid_ to -1 before waiting, so the destructor never waits twice for the
    // same child.
    void Reap() { ::waitpid(std::exchange(pid_, -1), nullptr, 0); }
    pid_t pid_ = -1;
    pid_t id_ = -1;
};

// A lock's bytes as the programs that write each form write it. Qt's records this
// machine and, unless told otherwise, this boot, so that only its ID and name count.
std::string LockBytes(const std::string& form, pid_t pid, const std::string& name = "counterapp",
    const std::string& boot = QSysInfo::bootUniqueId().toStdString())
{
    // Large enough for the ten-column ID, the name and the words around them in the text forms.
    char text[64];
    // Qt's form lists the ID, the program name, the host name, the machine ID and the boot ID, one
    // per line.
    if (form == "Qt")
        return std::to_string(pid) + "\n" + name + "\n" + QSysInfo::machineHostName().toStdString() + "\n"
            + QSysInfo::machineUniqueId().toStdString() + "\n" + boot + "\n";
    // The minicom form is the ID right-aligned in ten columns, then the program name and a user
    // field. Plain UUCP is the ID alone in the same ten columns.
    if (form == "minicom")
        std::snprintf(text, sizeof text, "%10ld %s someone\n", static_cast<long>(pid), name.c_str());
    else if (form == "plain UUCP")
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    else {
        // Any other form name gives the binary form: the ID as a 32-bit integer in the machine's
        // byte order.
        const std::int32_t binary = pid;
        return std::string(reinterpret_cast<const char*>(&binary), sizeof binary);
    }
    return text;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads every byte up to end of file, NULs included; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream creates or truncates the file, writes the bytes and closes it at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string FirstLine(const std::string& text)
{
    // With no line break, find gives npos and the whole text is returned.
    return text.substr(0, text.find('\n'));
}

struct LockCase {
    const char* label;
    const char* form;
    enum Holding {
        Lives, // under the name the lock records
        Renamed, // its ID now another program's
        Gone,
        LivesFromAnotherBoot, // Qt's form, recording another boot of this machine
        GoneButFlocked, // its ID names no process, and a holder keeps the file under flock
    } holding;
    // Whether the test's own opening must succeed against this lock.
    bool opens;
};
void PrintTo(const LockCase& c, std::ostream* os)
{
    *os << c.label;
}

class SerialLockJudged : public ::testing::TestWithParam<LockCase> { };

TEST_P(SerialLockJudged, ALockIsItsHoldersWhileItLivesUnderItsNameOrKeepsItUnderFlock)
{
    const LockCase& c = GetParam();
    Pty pty;
    // The lock path for the pty's device; an empty path would leave the test writing nowhere.
    const std::string lock = fw::serial_lock::PathFor(pty.Path());
    ASSERT_FALSE(lock.empty());
    // Only Qt's and minicom's forms record a program name, and the others are judged on the ID
    // alone. That is why only those two forms have a Renamed case.
    const std::string name = c.form == std::string("minicom") ? "minicom" : "counterapp";
    const bool lives = c.holding == LockCase::Lives || c.holding == LockCase::Renamed
        || c.holding == LockCase::LivesFromAnotherBoot;
    // A Renamed holder lives under "otherapp" while the lock records "counterapp", so its ID now
    // belongs to another program.
    Holder holder(lives, c.holding == LockCase::Renamed ? "otherapp" : name.c_str());
    // A lock from another boot is taken over, even though a process with its ID lives now.
    const std::string theirs = c.holding == LockCase::LivesFromAnotherBoot
        ? LockBytes(c.form, holder.Pid(), name, "an-earlier-boot")
        : LockBytes(c.form, holder.Pid(), name);
    PutFile(lock, theirs);
    std::optional<Holder> flocker;
    // This holder writes no lock and only keeps the file under flock. A lock whose ID names no
    // process still counts while another process holds that flock.
    if (c.holding == LockCase::GoneButFlocked)
        flocker.emplace(true, "flocker", lock);

    auto serial = fw::New<RecordingSerial>();
    serial->SetSerialPort(pty.Port());
    EXPECT_EQ(serial->Open(), c.opens);
    if (!c.opens) {
        EXPECT_EQ(serial->errors, Codes { fw::Serial::AccessDenied });
        EXPECT_EQ(pty.OpenDescriptors(), 1) << "the device was not opened";
        serial = nullptr;
        // A denied opening leaves the other program's lock unchanged, even after the object is
        // released.
        EXPECT_EQ(FileBytes(lock), theirs) << "their lock is left byte for byte";
    } else {
        EXPECT_EQ(serial->errors, Codes {});
        // Once taken over, the lock begins with this process's ID on its first line.
        EXPECT_EQ(FirstLine(FileBytes(lock)), std::to_string(::getpid()));
        serial = nullptr;
        EXPECT_FALSE(std::filesystem::exists(lock)) << "closing removed the lock taken over";
    }
    // The lock is removed either way, so a failed case leaves nothing for the next.
    std::filesystem::remove(lock);
}

INSTANTIATE_TEST_SUITE_P(Forms, SerialLockJudged,
    ::testing::Values(LockCase { "QtHolderLives", "Qt", LockCase::Lives, false },
        LockCase { "QtIdNowAnotherProgramsIsTakenOver", "Qt", LockCase::Renamed, true },
        LockCase { "QtHolderGone", "Qt", LockCase::Gone, true },
        LockCase { "QtFromAnEarlierBootIsTakenOver", "Qt", LockCase::LivesFromAnotherBoot, true },
        LockCase { "MinicomHolderLives", "minicom", LockCase::Lives, false },
        LockCase { "MinicomIdNowAnotherProgramsIsTakenOver", "minicom", LockCase::Renamed, true },
        LockCase { "MinicomHolderGone", "minicom", LockCase::Gone, true },
        LockCase { "PlainUucpHolderLives", "plain UUCP", LockCase::Lives, false },
        LockCase { "PlainUucpHolderGone", "plain UUCP", LockCase::Gone, true },
        LockCase { "PlainUucpOfAGoneIdKeptUnderFlock", "plain UUCP", LockCase::GoneButFlocked, false },
        LockCase { "BinaryHolderLives", "binary UUCP", LockCase::Lives, false },
        LockCase { "BinaryHolderGone", "binary UUCP", LockCase::Gone, true }),
    [](const auto& row) { return std::string(row.param.label); });

// Four bytes with a NUL among them are the binary form, even where they begin like text.
TEST(SerialLock, FourBytesWithANulAreTheBinaryFormOfTheirId)
{
    struct Case {
        const char* label;
        std::string bytes;
        pid_t id;
    };
    // Each ID is what the case's four bytes give when read as the binary form's 32-bit integer on
    // this machine. The first two begin with a digit, as a text lock would.
    for (const Case& c : { Case { "31 0a 00 00", std::string("1\n\0\0", 4), 2609 },
             Case { "31 20 00 00", std::string("1 \0\0", 4), 8241 },
             Case { "60 09 00 00", std::string("\x60\x09\0\0", 4), 2400 } }) {
        SCOPED_TRACE(c.label);
        // EPERM still means that a process with this ID exists, one this test may not signal. A
        // case whose ID lives here is skipped, since its lock would then be that process's.
        if (::kill(c.id, 0) == 0 || errno == EPERM) {
            std::printf("skipped %s: process %d lives here\n", c.label, static_cast<int>(c.id));
            continue;
        }
        Pty pty;
        const std::string lock = fw::serial_lock::PathFor(pty.Path());
        PutFile(lock, c.bytes);
        auto serial = fw::New<RecordingSerial>();
        serial->SetSerialPort(pty.Port());
        EXPECT_TRUE(serial->Open()) << "the lock of a gone process is taken over";
        EXPECT_EQ(serial->errors, Codes {});
        serial = nullptr;
        std::filesystem::remove(lock);
    }
}

TEST(SerialLock, WhatLiesInTheLocksPlaceWithoutBeingALockIsLeftAsItIsAndTheOpeningDenied)
{
    // A gone holder, so its ID names no process and a plain lock file carrying it would be taken
    // over.
    Holder gone(false);
    const std::string deadLock = LockBytes("plain UUCP", gone.Pid());
    char folder[] = "/tmp/vantrope-lock-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string target = std::string(folder) + "/target";
    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> leftAsItWas;
    };
    // 1 MiB in all: the dead lock's bytes followed by spaces.
    const std::string huge = deadLock + std::string((1 << 20) - deadLock.size(), ' ');
    for (const Case& c : {
             Case { "a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                 [](const std::string& p) {
                     struct stat st { };
                     return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
                 } },
             Case { "a symbolic link to a gone holder's lock",
                 [&](const std::string& p) {
                     PutFile(target, deadLock);
                     ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
                 },
                 [&](const std::string& p) {
                     // The link and the file it points to must both be left untouched.
                     return std::filesystem::is_symlink(p) && FileBytes(target) == deadLock;
                 } },
             Case { "a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
                 [](const std::string& p) { return std::filesystem::is_directory(p); } },
             Case { "a 1 MiB file that begins like a gone holder's lock",
                 [&](const std::string& p) { PutFile(p, huge); },
                 [&](const std::string& p) { return FileBytes(p) == huge; } },
             Case { "an empty file", [](const std::string& p) { PutFile(p, ""); },
                 [](const std::string& p) {
                     return std::filesystem::is_regular_file(p) && FileBytes(p).empty();
                 } },
         }) {
        SCOPED_TRACE(c.label);
        Pty pty;
        const std::string lock = fw::serial_lock::PathFor(pty.Path());
        c.make(lock);
        auto serial = fw::New<RecordingSerial>();
        serial->SetSerialPort(pty.Port());
        // None of these is taken as a lock, yet each one denies the opening with AccessDenied.
        EXPECT_FALSE(serial->Open());
        EXPECT_EQ(serial->errors, Codes { fw::Serial::AccessDenied });
        serial = nullptr;
        // Checked after release: nothing in the lock's place was moved, followed or removed.
        EXPECT_TRUE(c.leftAsItWas(lock));
        std::filesystem::remove_all(lock);
    }
    std::filesystem::remove_all(folder);
}

// Two programs started at the same moment find one gone holder's lock: at most one
// may take it over and open the port, however the two interleave.
TEST(SerialLock, TwoProgramsTakingOverOneGoneLockAtOnceNeverBothHaveIt)
{
    Pty pty;
    const std::string lock = fw::serial_lock::PathFor(pty.Path());
    Holder gone(false);
    constexpr int rounds = 1000;
    int both = 0, neither = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts from the same dead lock, rewritten because the winner of the previous
        // round removed it.
        PutFile(lock, LockBytes("plain UUCP", gone.Pid()));
        // go starts both children together, and results carries their answers. release keeps both
        // holding what they took until both have answered, so neither can close and free the port
        // early.
        int go[2], results[2], release[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(results), 0);
        ASSERT_EQ(::pipe(release), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            // Each child closes its own write ends, so the parent's close is the last one and each
            // read sees end of file.
            if (child == 0) {
                ::close(go[1]);
                ::close(release[1]);
                char byte;
                // Blocks until the parent closes go, which wakes both children at the same moment.
                [[maybe_unused]] ssize_t n = ::read(go[0], &byte, 1);
                auto serial = fw::New<fw::Serial>();
                serial->SetSerialPort(pty.Port());
                const char opened = serial->Open() ? '1' : '0';
                // Answers '1' or '0' for whether its Open succeeded.
                n = ::write(results[1], &opened, 1);
                // Holds what it has until both have answered.
                n = ::read(release[0], &byte, 1);
                ::_exit(0);
            }
        }
        ::close(go[0]);
        ::close(go[1]); // both start
        int opened = 0;
        for (int answer = 0; answer < 2; ++answer) {
            char byte = '0';
            ASSERT_EQ(::read(results[0], &byte, 1), 1);
            opened += byte == '1';
        }
        ::close(release[1]);
        // Closing release lets both children exit and drop their connections.
        for (pid_t child : children)
            ::waitpid(child, nullptr, 0);
        for (int fd : { results[0], results[1], release[0] })
            ::close(fd);
        // A round in which both opened breaks the rule. A round in which neither opened is
        // tolerated, but not for every round.
        both += opened == 2;
        neither += opened == 0;
        std::filesystem::remove(lock);
    }
    EXPECT_EQ(both, 0) << "rounds of " << rounds << " in which both opened the port";
    EXPECT_LT(neither, rounds) << "and the port is still taken over";
}

// The lock folders themselves, named as users see them: a private mount namespace
// with a lock folder of its own, a pseudo-terminal bound over /dev/ttyS0 and a /tmp
// of its own. Only root can make one.
TEST(SerialLockFolders, EveryLockFolderCountsAndOursGoesIntoTheFirstWritable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for a private mount namespace with its own lock folder";
    if (!std::filesystem::exists("/dev/ttyS0"))
        GTEST_SKIP() << "no /dev/ttyS0 to bind a pseudo-terminal over";
    testing_support::InFreshProcess([] {
        // A private mount namespace, so the tmpfs and bind mounts below stay inside this process
        // and its children.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        // Marks every mount private, so nothing mounted here propagates back to the system.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // A fresh, empty lock folder, world-writable and sticky.
        ASSERT_EQ(::mount("locks", "/run/lock", "tmpfs", 0, "mode=1777"), 0) << std::strerror(errno);
        // Where /var/lock is the same folder as /run/lock, one mount serves both and a lock shows
        // under both names.
        const bool varLockIsRunLock = std::filesystem::equivalent("/var/lock", "/run/lock");
        if (!varLockIsRunLock) {
            ASSERT_EQ(::mount("uucp-locks", "/var/lock", "tmpfs", 0, "mode=1777"), 0);
        }
        ASSERT_EQ(::mount("tmp", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        Pty pty;
        // Anyone may open the device itself, so only the lock folders decide whether nobody opens
        // it.
        ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
        // The pty is bound over /dev/ttyS0, so its lock is named after ttyS0, as it would be for a
        // real port.
        ASSERT_EQ(::mount(pty.Path().c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr), 0);
        const auto ttyS0 = fw::New<fw::SerialPort>(fw::String("ttyS0"), fw::String("/dev/ttyS0"));

        // Opens the port as `uid`, in a child, and tells whether it opened and where its lock lay.
        auto openAs = [&](uid_t uid) {
            // Exit 126 means the child could not become uid. The facts record whether it opened,
            // its first error code, and which of the three lock paths hold a lock starting with
            // the child's own ID.
            return testing_support::RunChild([&] {
                if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                    return 126;
                auto serial = fw::New<RecordingSerial>();
                serial->SetSerialPort(ttyS0);
                const bool opened = serial->Open();
                testing_support::Fact("opened", opened ? "yes" : "no");
                testing_support::Fact("errors", serial->errors.empty() ? 0 : serial->errors.front());
                std::string ours;
                for (const char* path : { "/var/lock/LCK..ttyS0", "/run/lock/LCK..ttyS0", "/tmp/LCK..ttyS0" })
                    if (std::filesystem::exists(path)
                        && FirstLine(FileBytes(path)) == std::to_string(::getpid()))
                        ours += std::string(ours.empty() ? "" : " ") + path;
                testing_support::Fact("ours", ours);
                serial = nullptr;
                return 0;
            });
        };
        struct Case {
            const char* label;
            const char* theirs; // where a holder that lives has its lock; none: no lock
            uid_t user;
            mode_t folderMode;
            std::string ours; // the paths that show ours while the port is open; empty: the port is denied
        };
        // Root's lock goes into /var/lock, which shows under both names when the two folders are
        // one.
        const std::string ourLock
            = varLockIsRunLock ? "/var/lock/LCK..ttyS0 /run/lock/LCK..ttyS0" : "/var/lock/LCK..ttyS0";
        const uid_t nobody = 65534;
        for (const Case& c : {
                 // Traced: nobody, with both folders at 0755 and owned by root, cannot write a
                 // lock there, so its lock goes into /tmp. A lock under /var/lock/lockdev denies
                 // root as one in /var/lock does.
                 Case { "root, no lock", nullptr, 0, 01777, ourLock },
                 Case { "root, a lock at /var/lock/LCK..ttyS0", "/var/lock/LCK..ttyS0", 0, 01777, "" },
                 Case { "root, a lock at /var/lock/lockdev/LCK..ttyS0", "/var/lock/lockdev/LCK..ttyS0", 0,
                     01777, "" },
                 Case { "a user, the folder root's, no lock", nullptr, nobody, 0755, "/tmp/LCK..ttyS0" },
                 Case { "a user, the folder root's, a lock at /run/lock/LCK..ttyS0", "/run/lock/LCK..ttyS0",
                     nobody, 0755, "" },
             }) {
            SCOPED_TRACE(c.label);
            // Both folders get the case's mode before the child runs.
            ASSERT_EQ(::chmod("/run/lock", c.folderMode), 0);
            ASSERT_EQ(::chmod("/var/lock", c.folderMode), 0);
            ::mkdir("/var/lock/lockdev", 0755);
            // A living holder whose ID the case's lock records, so that lock stands.
            Holder holder(true, "counterapp");
            if (c.theirs)
                PutFile(c.theirs, LockBytes("plain UUCP", holder.Pid()));
            const testing_support::ChildRun run = openAs(c.user);
            ASSERT_TRUE(run.exited && run.status == 0) << run.err;
            EXPECT_EQ(run.Fact("opened"), c.ours.empty() ? "no" : "yes");
            // The first code raised, as text: the one a denial raises, or 0 when none was raised.
            EXPECT_EQ(run.Fact("errors"), c.ours.empty() ? "100" : "0");
            EXPECT_EQ(run.Fact("ours"), c.ours);
            if (c.theirs) {
                EXPECT_EQ(FileBytes(c.theirs), LockBytes("plain UUCP", holder.Pid())) << "left as it was";
                std::filesystem::remove(c.theirs);
            }
            // After the child's connection is released, no lock of it remains in /run/lock or
            // /tmp.
            for (const char* path : { "/run/lock/LCK..ttyS0", "/tmp/LCK..ttyS0" })
                EXPECT_FALSE(std::filesystem::exists(path)) << path << ": nothing left after the closing";
        }

        // Another user's gone holder left its lock in the sticky folder: only its owner or root can remove
        // it.
        ASSERT_EQ(::chmod("/run/lock", 01777), 0);
        ASSERT_EQ(::chmod("/var/lock", 01777), 0);
        Holder gone(false);
        // Written by root into the sticky folder, so nobody cannot remove it even though its
        // holder is gone. Nobody's opening is denied, while root's takes the lock over.
        PutFile("/run/lock/LCK..ttyS0", LockBytes("plain UUCP", gone.Pid()));
        const testing_support::ChildRun asUser = openAs(nobody);
        EXPECT_EQ(asUser.Fact("opened"), "no");
        EXPECT_EQ(asUser.Fact("errors"), "100");
        EXPECT_TRUE(std::filesystem::exists("/run/lock/LCK..ttyS0"));
        const testing_support::ChildRun asRoot = openAs(0);
        EXPECT_EQ(asRoot.Fact("opened"), "yes") << "root takes it over";
    });
}

// ---- Line settings ----------------------------------------------------------

class SerialBaud : public ::testing::TestWithParam<std::pair<fw::Integer, long>> { };

TEST_P(SerialBaud, SetsTheDeviceSpeed)
{
    // A baud code and the bits per second it must give, both through BitsPerSecond and on the
    // device.
    const auto [code, rate] = GetParam();
    Pty pty;
    auto serial = OpenOn(pty);
    serial->SetBaud(code);
    EXPECT_EQ(serial->Baud(), code);
    EXPECT_EQ(fw::Serial::BitsPerSecond(code), rate);
    EXPECT_EQ(pty.Speed(), rate);
    EXPECT_EQ(serial->errors, Codes {});
}

// Codes 0 to 15, one per rate; the test names become Code0 to Code15.
INSTANTIATE_TEST_SUITE_P(Codes, SerialBaud,
    ::testing::Values(std::pair { 0, 300L }, std::pair { 1, 600L }, std::pair { 2, 1200L },
        std::pair { 3, 1800L }, std::pair { 4, 2400L }, std::pair { 5, 3600L }, std::pair { 6, 4800L },
        std::pair { 7, 7200L }, std::pair { 8, 9600L }, std::pair { 9, 14400L }, std::pair { 10, 19200L },
        std::pair { 11, 28800L }, std::pair { 12, 38400L }, std::pair { 13, 57600L },
        std::pair { 14, 115200L }, std::pair { 15, 230400L }),
    [](const auto& row) { return "Code" + std::to_string(row.param.first); });

TEST(SerialSettings, CodesOutsideTheTablesAreInvalidOptionsAndChangeNothing)
{
    Pty pty;
    auto serial = OpenOn(pty);
    // 57600 and the default 8 bits are what every rejected code must leave in place.
    serial->SetBaud(fw::Serial::Baud57600);
    struct Case {
        const char* label;
        // A pointer to the setter, so one loop tries both SetBaud and SetBits.
        void (fw::Serial::*set)(fw::Integer);
        fw::Integer code;
    };
    for (const Case& c :
        { Case { "Baud -1", &fw::Serial::SetBaud, -1 }, Case { "Baud 16", &fw::Serial::SetBaud, 16 },
            Case { "Bits -1", &fw::Serial::SetBits, -1 }, Case { "Bits 4", &fw::Serial::SetBits, 4 } }) {
        serial->errors.clear();
        ((*serial).*c.set)(c.code);
        // Each rejected code raises one InvalidOptions event.
        EXPECT_EQ(serial->errors, Codes { fw::Serial::InvalidOptions }) << c.label;
    }
    EXPECT_EQ(serial->Baud(), fw::Serial::Baud57600);
    EXPECT_EQ(serial->Bits(), fw::Serial::Bits8);
    EXPECT_EQ(pty.Speed(), 57600);
    EXPECT_TRUE(serial->IsOpen());
}

TEST(SerialSettings, ControlLinesAPtyCannotTakeAreReportedOnceEachAndTheLineGoesOn)
{
    Pty pty;
    auto serial = OpenOn(pty);
    // A pty takes no DTR, so the call raises UnsupportedOperation once, yet the value asked for is
    // kept.
    serial->SetDataTerminalReady(true);
    EXPECT_EQ(serial->errors, Codes { fw::Serial::UnsupportedOperation }) << "Qt signals it twice: one event";
    serial->SetRequestToSend(true);
    EXPECT_EQ(serial->errors, (Codes { fw::Serial::UnsupportedOperation, fw::Serial::UnsupportedOperation }));
    EXPECT_TRUE(serial->DataTerminalReady());
    EXPECT_TRUE(serial->RequestToSend());
    EXPECT_TRUE(serial->IsOpen());

    // After both errors the line still reads.
    pty.Write("pulse");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 5; }));
    EXPECT_EQ(Bytes(serial->ReadAll()), "pulse");
    EXPECT_EQ(serial->errors.size(), 2u);
}

TEST(SerialSettings, ARecorderTakesTheControlLinesOfAnOpenConnectionOnly)
{
    using Calls = std::vector<ScopedControlLines::Call>;
    ScopedControlLines lines;
    Pty pty;
    auto serial = fw::New<RecordingSerial>();
    // Set before a port exists, so the recorder sees nothing until the opening applies both, DTR
    // then RTS.
    serial->SetDataTerminalReady(true);
    serial->SetRequestToSend(false);
    EXPECT_EQ(lines.calls, Calls {}) << "an unopened connection keeps them for the opening";
    serial->SetSerialPort(pty.Port());
    ASSERT_TRUE(serial->Open());
    serial->SetRequestToSend(true);
    EXPECT_EQ(lines.calls,
        (Calls { { fw::ControlLine::DataTerminalReady, true }, { fw::ControlLine::RequestToSend, false },
            { fw::ControlLine::RequestToSend, true } }));
    EXPECT_EQ(serial->errors, Codes {});
}

// Another program left the line at a speed without a B constant.
TEST(SerialSettings, APortAtASpeedWithoutAConstantRunsAt57600BothWaysAndIsPutBackExactly)
{
    for (const bool speedBeforeTheOpening : { false, true }) {
        SCOPED_TRACE(speedBeforeTheOpening ? "speed set before the opening" : "speed set once open");
        Pty pty;
        // 250000 has no B constant. Line() snapshots every setting so the state after release can
        // be compared with it.
        pty.SetSpeed(250000);
        const std::string before = pty.Line();
        auto serial = fw::New<RecordingSerial>();
        // Two passes: one with the speed asked for before the opening too, and one where it is
        // asked for only once open.
        if (speedBeforeTheOpening)
            serial->SetBaud(fw::Serial::Baud57600);
        serial->SetSerialPort(pty.Port());
        ASSERT_TRUE(serial->Open());
        // Once open, the connection runs at 57600 in both directions, not only for output.
        serial->SetBaud(fw::Serial::Baud57600);
        EXPECT_EQ(pty.InputSpeed(), 57600);
        EXPECT_EQ(pty.Speed(), 57600);
        // Releasing the last reference puts back the odd speed and every other setting.
        serial = nullptr;
        EXPECT_EQ(pty.InputSpeed(), 250000);
        EXPECT_EQ(pty.Speed(), 250000);
        EXPECT_EQ(pty.Line(), before) << "every setting as it was";
    }
}

// The run's end by a signal puts back every port open at that moment.
TEST(SerialRestore, EveryOpenPortIsPutBackAndItsLockRemovedHoweverManyAreOpen)
{
    const testing_support::ChildRun run = testing_support::RunChild([]() -> int {
        // Forty connections at once, each of which the restore must put back.
        constexpr int ports = 40;
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::string> before, locks;
        std::vector<fw::Ref<fw::Serial>> serials;
        for (int i = 0; i < ports; ++i) {
            Pty& pty = *ptys.emplace_back(std::make_unique<Pty>());
            pty.SetSpeed(250000);
            before.push_back(pty.Line());
            locks.push_back(fw::serial_lock::PathFor(pty.Path()));
            auto serial = fw::New<fw::Serial>();
            serial->SetSerialPort(pty.Port());
            serial->SetBaud(fw::Serial::Baud57600);
            // Only connections that opened are kept and counted.
            if (serial->Open())
                serials.push_back(serial);
        }
        testing_support::Fact("opened", static_cast<long long>(serials.size()));
        // Called directly in a child, without a signal; each port is then checked before the child
        // ends.
        fw::RestoreOpenPortsNow();
        int putBack = 0, unlocked = 0;
        for (int i = 0; i < ports; ++i) {
            putBack += ptys[static_cast<std::size_t>(i)]->Line() == before[static_cast<std::size_t>(i)];
            unlocked += !std::filesystem::exists(locks[static_cast<std::size_t>(i)]);
        }
        testing_support::Fact("putBack", putBack);
        testing_support::Fact("unlocked", unlocked);
        // _exit skips the stdio flush, so the facts are flushed by hand first.
        std::fflush(stdout);
        ::_exit(0); // as the handler does: nothing of the run is let go
    });
    EXPECT_EQ(run.Fact("opened"), "40") << run.err;
    EXPECT_EQ(run.Fact("putBack"), "40");
    EXPECT_EQ(run.Fact("unlocked"), "40");
}

// ---- Reading ----------------------------------------------------------------

TEST(SerialRead, GivesEveryByteValueOnceBufferedBetweenReads)
{
    Pty pty;
    auto serial = OpenOn(pty);
    EXPECT_EQ(Bytes(serial->ReadAll()), "");

    // Written in chunks of 100 with a turn of the loop after each, so the connection buffers
    // between reads as it would in the program.
    const std::string sent = AllByteValues(4);
    for (std::size_t at = 0; at < sent.size(); at += 100) {
        pty.Write(sent.substr(at, 100));
        Pump(1); // the loop turns between the reads, as it does in the program
    }
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() >= sent.size(); }));
    // LookAhead shows what is buffered without taking it.
    EXPECT_EQ(Bytes(serial->LookAhead()), sent) << "a look leaves the bytes in place";
    const fw::String read = serial->ReadAll();
    // The bytes come back with no encoding, one character per byte.
    EXPECT_EQ(read.GetEncoding(), fw::Encoding::None);
    EXPECT_EQ(fw::Len(read), static_cast<std::int64_t>(sent.size()));
    EXPECT_EQ(Bytes(read), sent);
    EXPECT_EQ(Bytes(serial->ReadAll()), "") << "what was read is gone";
    EXPECT_EQ(serial->errors, Codes {});
}

TEST(SerialRead, BytesWaitInTheDeviceUntilTheProgramReadsThem)
{
    Pty pty;
    auto serial = OpenOn(pty);
    pty.Write(std::string(100, 'p'));
    // After 100 ms of loop turns the bytes still wait in the device until ReadAll takes them.
    Pump(100); // a layer that took bytes as they arrive would have them by now
    EXPECT_EQ(pty.Pending(), 100);
    EXPECT_EQ(Bytes(serial->ReadAll()), std::string(100, 'p'));
    EXPECT_EQ(pty.Pending(), 0);
    EXPECT_EQ(serial->errors, Codes {});
}

TEST(SerialRead, ABacklogIsTakenAsItArrivesUntilAReadFindsTheLineBackToItsPace)
{
    Pty pty;
    auto serial = OpenOn(pty);
    // Nearly a tty's whole input buffer between two reads: the next burst could overrun it.
    const std::string backlog = AllByteValues(15);
    pty.Write(backlog);
    // The whole backlog waits in the device before the first read.
    ASSERT_TRUE(PumpUntil([&] { return pty.Pending() == static_cast<int>(backlog.size()); }));
    EXPECT_EQ(Bytes(serial->ReadAll()), backlog);

    // After a read that took a large backlog, the layer takes new bytes from the device as they
    // come.
    pty.Write("burst");
    Pump(100);
    EXPECT_EQ(pty.Pending(), 0) << "taken from the device as it came";
    EXPECT_EQ(Bytes(serial->ReadAll()), "burst");

    // The read of "burst" found only five bytes, so watching stops and "calm" waits in the device
    // again.
    pty.Write("calm");
    Pump(100);
    EXPECT_EQ(pty.Pending(), 4) << "a read that found little stops the watching";
    EXPECT_EQ(Bytes(serial->ReadAll()), "calm");
    EXPECT_EQ(serial->errors, Codes {});
}

TEST(SerialRead, ResetDiscardsPendingInputAndKeepsTheLineOpen)
{
    Pty pty;
    auto serial = OpenOn(pty);
    serial->SetBaud(fw::Serial::Baud57600);
    pty.Write("stale");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 5; }));
    // Reset drops what waits but keeps the connection open with its settings.
    serial->Reset();
    EXPECT_EQ(Bytes(serial->ReadAll()), "");
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(pty.Speed(), 57600) << "the settings stay";

    pty.Write("fresh");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 5; }));
    EXPECT_EQ(Bytes(serial->ReadAll()), "fresh");
    EXPECT_EQ(serial->errors, Codes {});
}

TEST(SerialRead, APortWhoseFarEndClosesIsReportedOnceAndClosed)
{
    Pty pty;
    auto serial = OpenOn(pty);
    EXPECT_EQ(pty.OpenDescriptors(), 2);
    pty.Write("abc");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 3; }));

    // Closing the master loses the far end; the loop finds the loss without any read.
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !serial->errors.empty(); }));
    Pump(300); // Qt would flood the loop with read errors here if the port stayed open
    EXPECT_EQ(serial->errors, Codes { fw::Serial::PortLost });
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(pty.OpenDescriptors(), 1) << "the dead descriptor is closed";
    // Bytes buffered before the loss are still returned once, and after that nothing.
    EXPECT_EQ(Bytes(serial->ReadAll()), "abc") << "what arrived before the loss still counts";
    EXPECT_EQ(Bytes(serial->ReadAll()), "");

    Pty back;
    // The same object opens a new pty after the loss, and the earlier PortLost stays the only
    // error.
    serial->SetSerialPort(back.Port());
    EXPECT_TRUE(serial->Open());
    back.Write("x");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 1; }));
    EXPECT_EQ(Bytes(serial->ReadAll()), "x");
    EXPECT_EQ(serial->errors, Codes { fw::Serial::PortLost });
}

TEST(SerialRead, ALossFoundByAReadIsReportedInsideItOnceAndKeepsWhatWasTaken)
{
    Pty pty;
    auto serial = OpenOn(pty);
    pty.Write("abc");
    ASSERT_TRUE(PumpUntil([&] { return serial->LookAhead().Bytes().size() == 3; }));

    // Here the read finds the loss first and reports it inside ReadAll.
    pty.CloseMaster();
    EXPECT_EQ(Bytes(serial->ReadAll()), "abc");
    EXPECT_EQ(serial->errors, Codes { fw::Serial::PortLost }) << "reported before the read returned";
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(pty.OpenDescriptors(), 1);
    Pump(300);
    EXPECT_EQ(serial->errors, Codes { fw::Serial::PortLost }) << "and not again from the loop";
    EXPECT_EQ(Bytes(serial->ReadAll()), "");
}

TEST(SerialRead, AnErrorHandlerMayReleaseTheLastReference)
{
    Pty pty;
    auto serial = OpenOn(pty);
    std::weak_ptr<fw::Object> watch = serial.shared();
    // The handler reaches the test's Ref through a pointer and clears it. This releases the last
    // reference while the Error event is still being handled.
    fw::Ref<RecordingSerial>* holder = &serial;
    fw::RuntimeAddEventHandler(
        serial, "Error", fw::Delegate { "", [holder](const fw::Ref<fw::Object>&) { *holder = nullptr; } });
    pty.CloseMaster();
    // The object goes during its own event, and its descriptor is closed.
    ASSERT_TRUE(PumpUntil([&] { return watch.expired(); }));
    EXPECT_EQ(pty.OpenDescriptors(), 1);
}

// ---- The system's ports -----------------------------------------------------

TEST(SystemPorts, ComeFromTheSystemWithoutASeam)
{
    // No ScopedPortList is in place here, so the count and each port come from QSerialPortInfo, in
    // its order.
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    ASSERT_EQ(fw::System()->SerialPortCount(), system.size());
    for (int i = 0; i < system.size(); ++i) {
        fw::Ref<fw::SerialPort> port = fw::System()->SerialPort(i);
        ASSERT_TRUE(port);
        EXPECT_EQ(port->Name().ToStdString(), system[i].portName().toStdString());
        EXPECT_EQ(port->Path().ToStdString(), system[i].systemLocation().toStdString());
    }
    // An index one past the end gives a null port.
    EXPECT_FALSE(fw::System()->SerialPort(system.size()));
}

TEST(SystemPorts, AreAskedAnewAtEveryCall)
{
    Pty a, b;
    ScopedPortList list({ a.Port(), b.Port() });
    EXPECT_EQ(fw::System()->SerialPortCount(), 2);
    EXPECT_EQ(fw::System()->SerialPort(1)->Name().ToStdString(), b.Name());
    EXPECT_EQ(fw::System()->SerialPort(1)->Path().ToStdString(), b.Path());
    EXPECT_FALSE(fw::System()->SerialPort(2));
    EXPECT_FALSE(fw::System()->SerialPort(-1));
    // Each call asks once: one count, SerialPort(1) twice and the two out-of-range lookups make 5.
    EXPECT_EQ(list.asked, 5);

    // A new list shows at the next call, without any refresh.
    list.Set({ b.Port() });
    EXPECT_EQ(fw::System()->SerialPortCount(), 1);
    EXPECT_EQ(fw::System()->SerialPort(0)->Name().ToStdString(), b.Name());
    list.Set({});
    EXPECT_EQ(fw::System()->SerialPortCount(), 0);
}

} // namespace
