#include "framework/application.h"

#include "framework/drawing.h"
#include "framework/menu.h"
#include "framework/msgbox.h"
#include "framework/process_info.h"
#include "framework/serial.h"
#include "framework/sound.h"
#include "framework/timer.h"
#include "framework/window.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace fw {

namespace {

std::unique_ptr<QApplication>& QtApp()
{
    static std::unique_ptr<QApplication> app;
    return app;
}

// QApplication keeps references to these for its whole life.
int savedArgc = 0;
char** savedArgv = nullptr;

enum class Phase { NotStarted, Starting, Running, Ended };
Phase phase = Phase::NotStarted;

int exitStatus = 0;
bool quitting = false;
bool startupFailed = false;
bool supportsHiDPI = false;
Double runtimeVersion = 0;
ExceptionHelper exceptionHelper = nullptr;

Ref<Application>& AppObject()
{
    static Ref<Application> app;
    return app;
}

// Once the port and the inhibitor are done, what is left of the end (Qt's teardown,
// which joins its X connection's thread, and the static destructors, which close the
// audio device and join SDL's audio thread) waits on servers that may have stopped.
// Past this bound the process ends with the run's status instead.
constexpr suseconds_t teardownBoundUs = 400000;
volatile std::sig_atomic_t teardownStatus = 0;

void EndNow(int)
{
    RestoreOpenPortsNow();
    ::_exit(teardownStatus);
}

void SetTeardownTimer(suseconds_t us)
{
    itimerval timer {};
    timer.it_value.tv_usec = us;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

void BoundTheTeardown()
{
    SetTeardownTimer(teardownBoundUs);
}

// A teardown that got this far in time runs to its end, the sanitizers' checks at the
// exit included. Registered before main, so that it runs after the destructors of
// everything made while the program ran.
void UnboundTheTeardown()
{
    SetTeardownTimer(0);
}
[[maybe_unused]] const int unboundAtExit = std::atexit(&UnboundTheTeardown);

// Bounds Qt's teardown, and the process's exit from where main returns; what the caller
// does in between is its own.
void BoundTheRestOfTheRun(int status)
{
    teardownStatus = status;
    struct sigaction action { };
    action.sa_handler = &EndNow;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    // Registered now, it runs first at the exit, before the destructors of what the run made.
    static const bool boundAtExit = std::atexit(&BoundTheTeardown) == 0;
    (void)boundAtExit;
    BoundTheTeardown();
}

// The signals that end a run as Quit does: a session manager's SIGTERM at logout,
// Ctrl+C's SIGINT, a closed terminal's SIGHUP. The handler only records the first
// and wakes the loop through a pipe; the loop quits with 128 plus its number. The
// end may still wait, on a main thread held by a server or a start-up still making
// the window, so past a deadline set by the first signal, and at any later one, the
// handler puts the open ports back and ends the process itself, with the first
// signal's status. The inhibitor's descriptor closes with it.
constexpr std::array<int, 3> endingSignals = { SIGTERM, SIGINT, SIGHUP };
constexpr long signalDeadlineNs = 900'000'000;
volatile std::sig_atomic_t endingSignal = 0;
volatile std::sig_atomic_t quitRequested = 0;
int signalPipe[2] = { -1, -1 };
timer_t signalDeadline {};
bool signalDeadlineMade = false;
QSocketNotifier* signalNotifier = nullptr;
std::array<struct sigaction, endingSignals.size()> previousActions {};
sigset_t blockedBefore {};

void OnEndingSignal(int signal)
{
    if (endingSignal != 0)
        EndNow(0);
    endingSignal = signal;
    if (!quitRequested)
        teardownStatus = 128 + signal;
    struct sigaction action { };
    action.sa_handler = &EndNow;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    if (signalDeadlineMade) {
        itimerspec deadline {};
        deadline.it_value.tv_nsec = signalDeadlineNs;
        ::timer_settime(signalDeadline, 0, &deadline, nullptr);
    }
    const int savedErrno = errno;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &wake, 1);
    errno = savedErrno;
}

void QuitForSignal()
{
    if (endingSignal != 0)
        Quit(128 + endingSignal);
}

// A parent may hand the process a signal mask that blocks them: the ends and the
// deadline would then never come.
void UnblockTheEndingSignals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : endingSignals)
        sigaddset(&ending, signal);
    sigaddset(&ending, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &ending, &blockedBefore);
}

void CatchEndingSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (!signalDeadlineMade) {
        sigevent event {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        signalDeadlineMade = ::timer_create(CLOCK_MONOTONIC, &event, &signalDeadline) == 0;
    }
    signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QtApp().get());
    QObject::connect(signalNotifier, &QSocketNotifier::activated, [] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) { }
        QuitForSignal();
    });
    struct sigaction action { };
    action.sa_handler = &OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : endingSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals[i], nullptr, &previousActions[i]);
        // Ignored from the start, as nohup ignores SIGHUP and a shell SIGINT in the
        // background: whoever started the program asked for that.
        if (previousActions[i].sa_handler != SIG_IGN)
            ::sigaction(endingSignals[i], &action, nullptr);
    }
}

// Once the run time has ended, the signals act as they did before it started;
// SIGALRM stays unblocked for the bound on the exit.
void ReleaseEndingSignals()
{
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &previousActions[i], nullptr);
    sigset_t reblock;
    sigemptyset(&reblock);
    for (int signal : endingSignals)
        if (sigismember(&blockedBefore, signal) == 1)
            sigaddset(&reblock, signal);
    ::pthread_sigmask(SIG_BLOCK, &reblock, nullptr);
    endingSignal = 0;
    signalNotifier = nullptr; // went with the Qt application object
}

// The icon's sizes as drawn for each, from the executable's own resources.
QIcon ProgramIcon()
{
    QIcon icon;
    const QDir folder(QStringLiteral(":/vantrope/icon"));
    for (const QString& name : folder.entryList({ QStringLiteral("*.png") }, QDir::Files))
        icon.addFile(folder.filePath(name));
    return icon;
}

// A crash: the ports are put back and the locks removed, then the signal takes its
// course as it would have (a core dump, a crash report, or a sanitizer's report):
// the action from before is restored and the signal comes again, a fault by
// returning to the instruction that made it. On a stack of its own, so that a
// stack that overflowed still lets it run.
constexpr std::array<int, 5> crashSignals = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
std::array<struct sigaction, crashSignals.size()> actionsBeforeCrash {};
alignas(16) char crashStack[64 * 1024];

void OnCrash(int signal, siginfo_t* info, void*)
{
    RestoreOpenPortsNow();
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        if (crashSignals[i] == signal)
            ::sigaction(signal, &actionsBeforeCrash[i], nullptr);
    // Sent by a process, or abort(): nothing would make it again.
    if (signal == SIGABRT || info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

void CatchCrashes()
{
    static bool caught = false;
    if (std::exchange(caught, true))
        return;
    stack_t stack {};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action { };
    action.sa_sigaction = &OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        ::sigaction(crashSignals[i], &action, &actionsBeforeCrash[i]);
}

// The display going away: Qt says so, then ends the process from inside its loop
// (exit(1) for X11, _exit(1) for Wayland), while its objects and ours still exist.
// Before it does, the ports are put back and the locks removed, and the process
// ends with DisplayLostStatus, as quitting would.
constexpr const char* displayLostMessages[] = { "The X11 connection broke", "The Wayland connection" };

[[noreturn]] void EndForLostDisplay()
{
    teardownStatus = DisplayLostStatus;
    struct sigaction action { };
    action.sa_handler = &EndNow;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    SetTeardownTimer(teardownBoundUs);
    RestoreOpenPortsNow();
    std::fflush(nullptr);
    ::_exit(DisplayLostStatus);
}

QtMessageHandler messagesBefore = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (messagesBefore)
        messagesBefore(type, context, message);
    if (phase != Phase::Running)
        return;
    for (const char* lost : displayLostMessages)
        if (message.startsWith(QLatin1String(lost)))
            EndForLostDisplay();
}

// Whatever else calls exit() from inside the loop ends the run the same way,
// before the exit destroys what the loop still uses.
void ExitInsideTheLoop()
{
    if (phase == Phase::Running)
        EndForLostDisplay();
}

// The platform plugin that Qt said it could not find, as it starts: QT_QPA_PLATFORM
// names a plugin that is not installed, or Qt picked Wayland by itself on a
// Wayland desktop without Debian's qt6-wayland. Given a message of Qt's, notes the
// name if the message is that one.
const std::string& MissingPlatformPlugin(const QString& message = QString())
{
    static std::string missing;
    static const QString notFound = QStringLiteral("Could not find the Qt platform plugin \"");
    if (const qsizetype at = message.indexOf(notFound); at >= 0) {
        const qsizetype from = at + notFound.size(), to = message.indexOf(QLatin1Char('"'), from);
        if (to > from)
            missing = message.mid(from, to - from).toStdString();
    }
    return missing;
}

// Where Debian has the plugin: "wayland" and its variants in qt6-wayland, "xcb" with Qt itself.
std::string PackageAdvice(const std::string& plugin)
{
    if (plugin.starts_with("wayland"))
        return "On Debian and its derivatives it comes with the package qt6-wayland.\n";
    if (plugin == "xcb")
        return "On Debian and its derivatives it comes with the package libqt6gui6.\n";
    return {};
}

} // namespace

// realpath and stat, not std::filesystem: the first look-up, the tubes' picture's in
// a run that has played no click yet, then reads none of the library's file-system
// code, which was measured at some 200 KB of resident pages.
std::string ResourcesFolderOf(const std::string& executable)
{
    char* real = realpath(executable.c_str(), nullptr);
    if (!real)
        return {};
    std::string path = real;
    std::free(real);
    // Two folders up, where the root is its own parent.
    for (int up = 0; up < 2; ++up) {
        const char* slash = std::strrchr(path.c_str(), '/');
        path.resize(slash == nullptr || slash == path.c_str() ? 1 : std::size_t(slash - path.c_str()));
    }
    if (path == "/")
        path.clear();
    for (const std::string& folder : { path + "/Resources", path + "/share/" + ProgramId }) {
        struct stat info { };
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return folder;
    }
    return {};
}

std::string ApplicationResourcesPath()
{
    return ResourcesFolderOf("/proc/self/exe");
}

void RuntimeInit(int argc, char** argv)
{
    CheckMainThread("RuntimeInit");
    if (QtApp())
        return;
    // A write to a socket whose reader has gone gives EPIPE, instead of ending the
    // process with the port unrestored.
    std::signal(SIGPIPE, SIG_IGN);
    UnblockTheEndingSignals();
    CatchCrashes();
    savedArgc = argc;
    savedArgv = argv;
    // Without a display Qt aborts with a core dump; say plainly what is missing instead.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
              if (type != QtFatalMsg) {
                  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
                  MissingPlatformPlugin(message);
                  return;
              }
              (void)message; // Qt's own warnings above already name the platform that failed
              const std::string& plugin = MissingPlatformPlugin();
              if (plugin.empty())
                  std::fprintf(stderr,
                      "%s cannot start: no graphical display could be opened.\n"
                      "Run it on a desktop, or with DISPLAY or WAYLAND_DISPLAY pointing at one.\n",
                      ProgramName);
              else
                  std::fprintf(stderr,
                      "%s cannot start: Qt's platform plugin \"%s\" is not installed.\n%s"
                      "On an X11 desktop, QT_QPA_PLATFORM=xcb starts it there instead.\n",
                      ProgramName, plugin.c_str(), PackageAdvice(plugin).c_str());
              std::fflush(stderr);
              std::_Exit(1);
          });
    QtApp() = std::make_unique<QApplication>(savedArgc, savedArgv);
    // Qt would take the executable's file name, which the desktop shows in lower case.
    QCoreApplication::setApplicationName(QString::fromUtf8(ProgramName));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(ProgramId));
    QApplication::setWindowIcon(ProgramIcon());
    qInstallMessageHandler(previous);
    messagesBefore = qInstallMessageHandler(&OnQtMessage);
    // The application outlives its windows: only Quit ends the run, as the program expects.
    QApplication::setQuitOnLastWindowClosed(false);
    CatchEndingSignals();
    phase = Phase::Starting;
}

void RuntimePerformInitializers(std::initializer_list<void (*)()> programInitializers)
{
    for (const ClassInfo& (*lookup)() : { &Object::Lookup, &Application::Lookup, &MenuItem::Lookup,
             &MenuBar::Lookup, &AppleMenuItem::Lookup, &QuitMenuItem::Lookup, &Control::Lookup,
             &RectControl::Lookup, &TextControl::Lookup, &Label::Lookup, &PopupMenu::Lookup,
             &CheckBox::Lookup, &Canvas::Lookup, &Window::Lookup, &Timer::Lookup, &SerialPort::Lookup,
             &SystemClass::Lookup, &Serial::Lookup, &Picture::Lookup, &FolderItem::Lookup, &Sound::Lookup })
        lookup();
    for (void (*initializer)() : programInitializers)
        initializer();
}

void RuntimeInitExternalClasses() { }

void InitPluginEntrypoints()
{
    NSProcessInfoPlugin::Lookup();
    NSProcessInfoActivityPlugin::Lookup();
}

void RuntimeSetVersion(Double version)
{
    runtimeVersion = version;
}

Double RuntimeVersion()
{
    return runtimeVersion;
}

std::exception_ptr CallFunctionWithExceptionHandling(void (*function)(void*), void* argument)
{
    try {
        function(argument);
    } catch (const RuntimeException&) {
        return std::current_exception();
    }
    return nullptr;
}

void RuntimeSetExceptionHelper(ExceptionHelper helper)
{
    exceptionHelper = helper;
}

const ClassInfo& Application::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("Application", &Object::Lookup())
                                                     .Op("AddTrayItem")
                                                     .Op("DoEvents")
                                                     .Op("NewDocument")
                                                     .Op("OpenDocument")
                                                     .Op("RemoveTrayItem")
                                                     .Op("SleepCurrentThread")
                                                     .Op("YieldToNextThread")
                                                     .Op("_AddMenuHandler")
                                                     .Op("_AddPollableObject")
                                                     .Op("_DependencyList")
                                                     .Op("_DoSingleEvent")
                                                     .Op("_RemovePollableObject")
                                                     .Op("_x_SetVersionData")
                                                     .Event("Open")
                                                     .Build());
    return info;
}

Application::Application() = default;
Application::~Application() = default;

void Application::x_SetVersionData(Integer major, Integer minor, Integer bug, Integer nonRelease,
    Integer stageCode, const String& longVersion, const String& shortVersion, const String& packageInfo)
{
    major_ = major;
    minor_ = minor;
    bug_ = bug;
    nonRelease_ = nonRelease;
    stageCode_ = stageCode;
    longVersion_ = longVersion;
    shortVersion_ = shortVersion;
    packageInfo_ = packageInfo;
}

void Application::SetMenuBar(const Ref<fw::MenuBar>& bar)
{
    CheckMainThread("Application.MenuBar");
    menuBar_ = bar;
}

void Application::SetSupportsHiDPI(bool supported)
{
    // Qt 6 always draws at the screen's device pixel ratio, so there is nothing
    // to switch on; the declaration is kept for whoever asks.
    supportsHiDPI = supported;
}

bool Application::SupportsHiDPI()
{
    return supportsHiDPI;
}

void RuntimeRegisterAppObject(const Ref<Application>& app)
{
    AppObject() = app;
}

Ref<Application> GetAppObject()
{
    return AppObject();
}

void RunFrameworkInitialization(void (*lateStart)())
{
    CheckMainThread("RunFrameworkInitialization");
    if (lateStart)
        lateStart();
}

void RuntimeRun()
{
    CheckMainThread("RuntimeRun");
    if (!QtApp())
        throw UnsupportedOperationException("RuntimeRun: the run time has not been started");
    phase = Phase::Running;
    // Registered now, after what the start-up made, it runs before their destructors.
    static const bool endsInsideTheLoop = std::atexit(&ExitInsideTheLoop) == 0;
    (void)endsInsideTheLoop;
    // A signal that came while the start-up made the window ends the run before its loop.
    QuitForSignal();
    if (!quitting)
        if (Ref<Application> app = GetAppObject())
            Dispatch([&app] { app->RaiseEvent("Open"); });
    if (!quitting)
        QApplication::exec();
    phase = Phase::Ended;
}

void RuntimePerformFinalizers()
{
    ReleaseAllWindows();
    AppObject() = nullptr;
}

int RuntimeExit()
{
    // An Inhibit call may still wait on a silent bus; the exit does not.
    EndActivityCalls(AudioDeviceOpening());
    // The windows go, and the port with them: closed, its settings restored, its lock removed.
    ReleaseAllWindows();
    const int status = startupFailed ? 1 : exitStatus;
    BoundTheRestOfTheRun(status);
    // Qt's objects must go while Qt still exists, not among the static destructors.
    QtApp().reset();
    SetTeardownTimer(0);
    ReleaseEndingSignals();
    phase = Phase::Ended;
    return status;
}

void UnhandledException(const std::exception& e)
{
    if (phase == Phase::NotStarted || phase == Phase::Starting)
        startupFailed = true;
    const auto* runtime = dynamic_cast<const RuntimeException*>(&e);
    const char* className = runtime ? runtime->ClassName() : "exception";
    std::fprintf(stderr, "%s: unhandled %s: %s\n", ProgramName, className, e.what());

    // An exception raised again every tick would otherwise stack one box on another.
    static bool showing = false;
    if (showing || !QtApp())
        return;
    showing = true;
    struct Reset {
        ~Reset() { showing = false; }
    } reset;
    MsgBox(String("An exception of class ") + className + " was not handled.\n\n" + e.what());
}

namespace {
void CallStdFunction(void* fn)
{
    (*static_cast<const std::function<void()>*>(fn))();
}
} // namespace

void Dispatch(const std::function<void()>& fn) noexcept
{
    try {
        if (!exceptionHelper) {
            fn();
        } else if (std::exception_ptr raised
            = exceptionHelper(&CallStdFunction, const_cast<std::function<void()>*>(&fn))) {
            std::rethrow_exception(raised);
        }
    } catch (const std::exception& e) {
        try {
            UnhandledException(e);
        } catch (...) {
            std::fprintf(stderr, "%s: the unhandled-exception handler failed\n", ProgramName);
        }
    } catch (...) {
        try {
            UnhandledException(RuntimeException("an exception of unknown type"));
        } catch (...) {
            std::fprintf(stderr, "%s: the unhandled-exception handler failed\n", ProgramName);
        }
    }
}

void Quit(int exitCode)
{
    if (quitting)
        return;
    quitting = true;
    quitRequested = 1;
    exitStatus = exitCode;
    teardownStatus = exitCode;
    // Outside the loop this does nothing; RuntimeRun then sees `quitting` and does not start it.
    QCoreApplication::exit(exitCode);
}

} // namespace fw
