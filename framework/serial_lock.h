// A serial device's lock file, in the system's lock folders, as programs on Linux
// share a device: "/var/lock/LCK..ttyUSB0" names the process that holds it.
//
// Holders write their process ID in one of several forms, and each is read: Qt's
// (the ID, the process's name, the host and two IDs of the machine and of its
// boot, a line each), minicom's (the ID in ten columns, the name and the user),
// the plain UUCP form (the ID in ten columns and a newline, as cu and Java's
// serial libraries write it) and the binary UUCP form (the ID as a 4-byte
// integer). A lock is its holder's while its holder keeps it under flock (Qt's
// programs and this one do), whatever its ID says: the ID of a process in another
// PID namespace names nobody here. Otherwise it is its holder's while that process
// lives and, in the forms that record a name, still has that name; a lock of Qt's
// form from an earlier boot is nobody's. One whose holder is gone is taken over.
//
// Programs put their locks in /var/lock, /run/lock or /var/lock/lockdev, so a lock
// in any of them counts. This one is written into the first of /var/lock,
// /run/lock and /tmp that this process may write, in Qt's form, so that Qt
// SerialPort programs judge it right, and the others read its first line. It is
// made complete under a name of its own and then linked, or renamed over a gone
// holder's lock, into place, so that no reader sees it half written, and of two
// programs taking over one gone lock at once only one can have it.
//
// The folders are writable by every user, so whatever lies in a lock's place is
// read without trust: a FIFO, a symbolic link, a directory, a file too large to be
// a lock or one that cannot be read or understood counts as held by someone, is
// left as it is, and nothing waits on it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>

namespace fw::serial_lock {

// The lock file's path for a device ("/dev/pts/3" gives "/var/lock/LCK..pts_3"),
// in the first of /var/lock, /run/lock and /tmp that this process may write;
// empty when none.
std::string PathFor(const std::string& device);

// Whether the file at `path` is still the one with that device and inode, not one
// put in its place; callable from a signal handler.
bool StillAt(const char* path, dev_t device, ino_t inode) noexcept;

// What a signal handler needs to remove a lock that this process is taking or
// holds, in every state of the taking: the file being made, and the lock once that
// file is in place. Take fills it step by step, each step published before the
// file it names can exist.
struct Trace {
    std::atomic<int> stage { 0 }; // 0 nothing yet, 1 the paths known, 2 the file made
    char lockPath[PATH_MAX] {};
    char partPath[PATH_MAX] {}; // the file being made, named after the lock and this process
    dev_t device = 0; // the file's identity, kept when it becomes the lock
    ino_t inode = 0;

    void Clear() noexcept { stage.store(0); }
};

// Removes what the trace names: the file being made, and the lock if it is still
// this process's file. Callable from a signal handler, on any thread.
void RemoveTraced(const Trace& trace) noexcept;

class DeviceLock {
public:
    // The device's lock, taken; nil when a holder that lives has one in any lock
    // folder, when something else lies in the lock's place, or when it cannot be
    // written. `trace` follows the taking and, once taken, names the lock.
    static std::unique_ptr<DeviceLock> Take(const std::string& device, Trace& trace);
    // Removes the lock file, unless another has taken its place meanwhile.
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    const std::string& Path() const { return path_; }

private:
    DeviceLock(std::string path, int fd, dev_t device, ino_t inode);

    std::string path_;
    int fd_ = -1; // held open with flock, as Qt's own locks are
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace fw::serial_lock
