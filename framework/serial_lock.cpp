#include "framework/serial_lock.h"

#include <QByteArray>
#include <QString>
#include <QSysInfo>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw::serial_lock {

namespace {

// Every form of lock is a line or a few; anything larger is not a lock.
constexpr off_t largestLock = 4096;

// Where Linux programs put serial locks: the UUCP folder, its newer place, and
// lockdev's. On most systems the first is a link to the second.
constexpr const char* lockFolders[] = { "/var/lock", "/run/lock", "/var/lock/lockdev" };
// Where this program writes its own, the first it may write: the UUCP folders,
// else /tmp, where other users of this program look too.
constexpr const char* ownFolders[] = { "/var/lock", "/run/lock", "/tmp" };

enum class Holder { Nobody, Gone, Alive, Unknown };

bool Writable(const char* folder)
{
    struct stat info { };
    return ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && ::access(folder, W_OK | X_OK) == 0;
}

std::string LockName(const std::string& device)
{
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

// The folders to look in, each once however many paths lead to it.
std::vector<std::string> FoldersToLookIn(const std::string& own)
{
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const std::string& folder) {
        struct stat info { };
        if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        for (const auto& [device, inode] : seen)
            if (device == info.st_dev && inode == info.st_ino)
                return;
        seen.emplace_back(info.st_dev, info.st_ino);
        folders.push_back(folder);
    };
    add(own);
    for (const char* folder : lockFolders)
        add(folder);
    for (const char* folder : ownFolders)
        add(folder);
    return folders;
}

std::string ReadSmallFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::array<char, 4096> bytes {};
    ssize_t n;
    do
        n = ::read(fd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string(bytes.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string BaseName(std::string path)
{
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size()
        && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path.substr(path.rfind('/') + 1);
}

// The names a process goes by: its executable's file name (what Qt records), its
// command name (at most 15 characters) and its first argument's file name. Those
// that cannot be read, as for another user's process, are left out.
std::vector<std::string> NamesOf(pid_t pid)
{
    std::vector<std::string> names;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::array<char, PATH_MAX> link {};
    const ssize_t n = ::readlink((proc + "/exe").c_str(), link.data(), link.size() - 1);
    if (n > 0)
        names.push_back(BaseName(std::string(link.data(), static_cast<std::size_t>(n))));
    std::string comm = ReadSmallFile(proc + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    if (!comm.empty())
        names.push_back(comm);
    const std::string commandLine = ReadSmallFile(proc + "/cmdline");
    const std::string first = commandLine.substr(0, commandLine.find('\0'));
    if (!first.empty())
        names.push_back(BaseName(first));
    return names;
}

// Whether a process that lives still goes by the name its lock recorded. The
// kernel's command name is the name cut to 15 characters.
bool StillNamed(pid_t pid, const std::string& recorded)
{
    const std::vector<std::string> names = NamesOf(pid);
    if (names.empty())
        return true; // nothing to tell it by: it may be the holder
    for (const std::string& name : names)
        if (name == recorded || (name.size() == 15 && recorded.compare(0, 15, name) == 0))
            return true;
    return false;
}

// What a lock's bytes say, in any of the forms.
struct LockInfo {
    pid_t pid = 0; // 0 when the bytes give none
    std::string name; // empty in the forms without one
    std::string host, machine, boot; // Qt's form only
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

LockInfo Parse(const std::string& bytes)
{
    LockInfo info;
    // Four bytes with a NUL among them can only be the binary form.
    if (bytes.size() == sizeof(std::int32_t) && bytes.find('\0') != std::string::npos) {
        std::int32_t binary = 0;
        std::memcpy(&binary, bytes.data(), sizeof binary);
        info.pid = binary > 0 ? static_cast<pid_t>(binary) : 0;
        return info;
    }
    // The text forms hold no NUL: such bytes are no lock that can be read.
    if (bytes.find('\0') != std::string::npos)
        return info;
    std::size_t at = bytes.find_first_not_of(" \t");
    const std::size_t digits = at == std::string::npos ? bytes.size() : at;
    long long id = 0;
    at = digits;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && id < 1'000'000'000'000LL)
        id = id * 10 + (bytes[at++] - '0');
    const bool text
        = at > digits && (at == bytes.size() || bytes[at] == '\n' || bytes[at] == ' ' || bytes[at] == '\t');
    if (!text || id <= 0 || id > INT32_MAX)
        return info;
    info.pid = static_cast<pid_t>(id);
    const std::string rest = bytes.substr(at);
    if (!rest.empty() && rest[0] != '\n') {
        // minicom's: the name follows on the same line.
        const std::string line = rest.substr(0, rest.find('\n'));
        const std::size_t from = line.find_first_not_of(" \t");
        if (from != std::string::npos)
            info.name = line.substr(from, line.find_first_of(" \t", from) - from);
        return info;
    }
    // Qt's: the name, the host, the machine and the boot, a line each.
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.size() > 1)
        info.name = lines[1];
    if (lines.size() > 4) {
        info.host = lines[2];
        info.machine = lines[3];
        info.boot = lines[4];
    }
    return info;
}

bool FromAnotherBoot(const LockInfo& info)
{
    if (info.boot.empty())
        return false;
    const std::string host = QSysInfo::machineHostName().toStdString();
    const std::string machine = QSysInfo::machineUniqueId().toStdString();
    return (info.host.empty() || info.host == host) && info.machine == machine
        && info.boot != QSysInfo::bootUniqueId().toStdString();
}

// A lock in place, opened to be judged: kept open from the judging to whatever is
// done with it, so that its inode cannot be freed and handed to another file meanwhile.
class Judged {
public:
    // Opened without following a link and without waiting (a FIFO would wait for a
    // writer), and read only when it is a regular file of a lock's size.
    explicit Judged(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            holder_ = errno == ENOENT ? Holder::Nobody : Holder::Unknown;
            return;
        }
        holder_ = Holder::Unknown;
        if (::fstat(fd_, &seen_) != 0 || !S_ISREG(seen_.st_mode) || seen_.st_size > largestLock)
            return;
        // Kept under flock, as Qt's programs and this one keep theirs: its holder lives.
        // Holding it ourselves also keeps another of us from taking it over meanwhile.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            holder_ = errno == EWOULDBLOCK ? Holder::Alive : Holder::Unknown;
            return;
        }
        std::array<char, largestLock> bytes {};
        ssize_t size;
        do
            size = ::read(fd_, bytes.data(), bytes.size());
        while (size < 0 && errno == EINTR);
        if (size <= 0)
            return;
        const LockInfo info = Parse(std::string(bytes.data(), static_cast<std::size_t>(size)));
        if (info.pid == 0)
            return;
        if (FromAnotherBoot(info)) {
            holder_ = Holder::Gone;
            return;
        }
        // EPERM: the process lives, under another user.
        const bool lives = ::kill(info.pid, 0) == 0 || errno == EPERM;
        holder_
            = lives && (info.name.empty() || StillNamed(info.pid, info.name)) ? Holder::Alive : Holder::Gone;
    }
    ~Judged()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Judged(const Judged&) = delete;
    Judged& operator=(const Judged&) = delete;

    Holder holder() const { return holder_; }
    // Whether the file at `path` is still the one judged.
    bool StillAt(const std::string& path) const
    {
        return fd_ >= 0 && serial_lock::StillAt(path.c_str(), seen_.st_dev, seen_.st_ino);
    }

private:
    int fd_ = -1;
    struct stat seen_ { };
    Holder holder_ = Holder::Unknown;
};

// Qt's form, whose first line is what the UUCP readers take.
std::string Contents()
{
    std::array<char, PATH_MAX> link {};
    const ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size() - 1);
    const std::string name = n > 0 ? BaseName(std::string(link.data(), static_cast<std::size_t>(n))) : "";
    return std::to_string(::getpid()) + '\n' + name + '\n' + QSysInfo::machineHostName().toStdString() + '\n'
        + QSysInfo::machineUniqueId().toStdString() + '\n' + QSysInfo::bootUniqueId().toStdString() + '\n';
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyPath(char (&into)[PATH_MAX], const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return false;
    std::memcpy(into, path.c_str(), path.size() + 1);
    return true;
}

// Whether a holder that lives, or something that is no lock, is in the way in the
// other folders. A gone holder's lock there is removed where it can be; left, it
// keeps no one out.
bool HeldElsewhere(const std::vector<std::string>& folders, const std::string& name)
{
    for (std::size_t i = 1; i < folders.size(); ++i) {
        const std::string path = folders[i] + "/" + name;
        const Judged lock(path);
        if (lock.holder() == Holder::Alive || lock.holder() == Holder::Unknown)
            return true;
        if (lock.holder() == Holder::Gone && lock.StillAt(path))
            ::unlink(path.c_str());
    }
    return false;
}

// The file that becomes the lock: written whole and kept under flock before anyone
// can see it as the lock. -1 when it cannot be made.
int MakePart(Trace& trace)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(trace.partPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Left by a process of this ID that is gone: this process's name is its own.
            if (errno == EEXIST && ::unlink(trace.partPath) == 0)
                continue;
            return -1;
        }
        struct stat info { };
        if (::fstat(fd, &info) == 0) {
            trace.device = info.st_dev;
            trace.inode = info.st_ino;
            trace.stage.store(2);
        }
        // Readable by every user whatever the umask, so that each can judge it.
        if (trace.stage.load() != 2 || ::fchmod(fd, 0644) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0
            || !WriteAll(fd, Contents())) {
            ::unlink(trace.partPath);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

} // namespace

bool StillAt(const char* path, dev_t device, ino_t inode) noexcept
{
    struct stat now { };
    return ::lstat(path, &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

void RemoveTraced(const Trace& trace) noexcept
{
    const int stage = trace.stage.load();
    if (stage >= 2 && StillAt(trace.lockPath, trace.device, trace.inode))
        ::unlink(trace.lockPath);
    if (stage >= 1 && trace.partPath[0] != '\0')
        ::unlink(trace.partPath);
}

std::string PathFor(const std::string& device)
{
    for (const char* folder : ownFolders)
        if (Writable(folder))
            return std::string(folder) + "/" + LockName(device);
    return {};
}

std::unique_ptr<DeviceLock> DeviceLock::Take(const std::string& device, Trace& trace)
{
    trace.Clear();
    const std::string path = PathFor(device);
    if (path.empty())
        return nullptr;
    const std::string name = LockName(device);
    const std::vector<std::string> folders = FoldersToLookIn(path.substr(0, path.rfind('/')));
    if (HeldElsewhere(folders, name))
        return nullptr;
    if (!CopyPath(trace.lockPath, path) || !CopyPath(trace.partPath, path + "." + std::to_string(::getpid())))
        return nullptr;
    trace.stage.store(1);
    const int fd = MakePart(trace);
    if (fd < 0) {
        trace.Clear();
        return nullptr;
    }
    auto giveUp = [&]() -> std::unique_ptr<DeviceLock> {
        if (StillAt(path.c_str(), trace.device, trace.inode))
            ::unlink(path.c_str());
        ::unlink(trace.partPath);
        ::close(fd);
        trace.Clear();
        return nullptr;
    };
    // Three times at most: a lock that went, or was replaced, while it was judged is judged anew.
    bool placed = false;
    for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
        if (::link(trace.partPath, path.c_str()) == 0) {
            placed = true;
            break;
        }
        if (errno != EEXIST)
            return giveUp();
        const Judged theirs(path);
        if (theirs.holder() == Holder::Nobody)
            continue;
        if (theirs.holder() != Holder::Gone)
            return giveUp();
        // Held under our flock, the gone holder's file can be replaced by no one else
        // meanwhile; renamed over it, ours takes its place in one step.
        if (!theirs.StillAt(path))
            continue;
        if (::rename(trace.partPath, path.c_str()) != 0)
            return giveUp();
        placed = true;
    }
    if (!placed)
        return giveUp();
    ::unlink(trace.partPath);
    // A holder that put its lock into another folder meanwhile keeps the device.
    if (HeldElsewhere(folders, name))
        return giveUp();
    trace.partPath[0] = '\0';
    return std::unique_ptr<DeviceLock>(new DeviceLock(path, fd, trace.device, trace.inode));
}

DeviceLock::DeviceLock(std::string path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path))
    , fd_(fd)
    , device_(device)
    , inode_(inode)
{
}

DeviceLock::~DeviceLock()
{
    if (StillAt(path_.c_str(), device_, inode_))
        ::unlink(path_.c_str());
    ::close(fd_);
}

} // namespace fw::serial_lock
