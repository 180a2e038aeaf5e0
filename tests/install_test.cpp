// The program as `cmake --install` lays it out in a prefix of the test's own:
// every file where the desktop and the program look for it, the desktop entry, the
// metadata and the manual page accepted by their checkers, each size of the icon
// drawn at its size, and the program, started from the prefix with the build tree
// out of its reach, opening its pictures and sounds from there. The cases share
// the build folder's install manifest, so ctest runs them one at a time.
#include "tests/child_process.h"
#include "tests/installed_files.h"

#include <QImageReader>
#include <QString>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::ChildRun;
using testing_support::RunChild;
using testing_support::RunProgram;

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/vantrope-install-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        prefix = dir;
        // A desktop session has its runtime folder; without one Qt says so on standard error.
        runtimeDir = prefix / "runtime";
        fs::create_directories(runtimeDir);
        ::chmod(runtimeDir.c_str(), 0700);
        usr = prefix / "usr";
        const ChildRun install
            = RunProgram({ VANTROPE_CMAKE, "--install", VANTROPE_BUILD_DIR, "--prefix", usr });
        ASSERT_TRUE(install.exited && install.status == 0) << install.out << install.err;
    }
    void TearDown() override { fs::remove_all(prefix); }

    fs::path prefix, usr, runtimeDir;
};

TEST_F(Installed, EveryFileLiesWhereTheDesktopAndTheProgramLookForIt)
{
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(usr))
        if (!e.is_directory())
            files.insert(fs::relative(e.path(), usr).string());
    EXPECT_EQ(files, testing_support::InstalledFiles());
    const fs::perms program = fs::status(usr / "bin/vantrope").permissions();
    EXPECT_NE(program & fs::perms::others_exec, fs::perms::none) << "every user may start it";
}

struct Checker {
    const char* label;
    std::vector<std::string> command; // "{}" stands for the installed tree
};
void PrintTo(const Checker& c, std::ostream* os)
{
    *os << c.label;
}

class InstalledFile : public Installed, public ::testing::WithParamInterface<Checker> { };

// Each checker exits with 0 and says nothing on standard error (groff's warnings go there).
TEST_P(InstalledFile, IsAcceptedByItsChecker)
{
    std::vector<std::string> command;
    for (std::string arg : GetParam().command) {
        for (std::size_t at; (at = arg.find("{}")) != std::string::npos;)
            arg.replace(at, 2, usr.string());
        command.push_back(arg);
    }
    const ChildRun run = RunProgram(command);
    EXPECT_TRUE(run.exited && run.status == 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, InstalledFile,
    ::testing::Values(
        Checker { "DesktopEntry", { "desktop-file-validate", "{}/share/applications/vantrope.desktop" } },
        // It validates the metadata as `appstreamcli validate` does, and finds the desktop entry it names.
        Checker { "AppStreamMetadata", { "appstreamcli", "validate-tree", "--no-net", "{}" } },
        Checker { "ManualPage",
            { "sh", "-c",
                "zcat {}/share/man/man1/vantrope.1.gz | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z" } }),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(Installed, EachIconSizeIsDrawnAtItsSize)
{
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const std::string side = std::to_string(size);
        const fs::path png = usr / "share/icons/hicolor" / (side + "x" + side) / "apps/vantrope.png";
        EXPECT_EQ(QImageReader(QString::fromStdString(png.string())).size(), QSize(size, size)) << png;
    }
    std::ifstream svg(usr / "share/icons/hicolor/scalable/apps/vantrope.svg");
    std::ostringstream text;
    text << svg.rdbuf();
    EXPECT_NE(text.str().find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
}

TEST_F(Installed, TheProgramOpensTheTubesPictureAndTheClickSoundsFromThePrefix)
{
    // The probe runs the program's start-up from the prefix's bin/, as the program does.
    const fs::path probe = usr / "bin/installed_program_probe";
    fs::copy_file(INSTALLED_PROGRAM_PROBE, probe);
    const ChildRun run = RunChild([&] {
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        execl(probe.c_str(), "vantrope", nullptr);
        return 127;
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.Fact("resources"), (fs::canonical(usr) / "share/vantrope").string());
    EXPECT_EQ(run.Fact("counted"), "15") << "the pulses arrive and count";
    EXPECT_EQ(run.Fact("picture"), "opened");
    EXPECT_EQ(run.Fact("sounds"), "SSSSS") << "each of the five";
    EXPECT_EQ(run.Fact("box"), "<unset>");
    EXPECT_EQ(run.err, "");
}

// The set of signals a process catches, from its /proc status.
unsigned long long Caught(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

TEST_F(Installed, TheProgramStartsFromThePrefixAndEndsOnSigtermWithStatus143)
{
    const std::string program = (usr / "bin/vantrope").string();
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrope-test-bus", 1);
        execl(program.c_str(), "vantrope", nullptr);
        ::_exit(127);
    }
    ::close(err[1]);
    // Its run time has started once it catches SIGTERM.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(Caught(pid) & (1ULL << (SIGTERM - 1))) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGTERM);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    std::string errText;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        errText.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(raw)) << errText;
    EXPECT_EQ(WEXITSTATUS(raw), 143) << errText;
    EXPECT_EQ(errText, "");
}

} // namespace
