// The application family: the event loop and Quit, the Open event, and what
// happens to exceptions that nothing caught. Every run is a child process.
#include "framework/application.h"
#include "framework/menu.h"
#include "framework/msgbox.h"
#include "framework/window.h"
#include "tests/child_process.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <utility>

#include <functional>
#include <stdexcept>

namespace {

using fw::Ref;
using testing_support::ChildRun;
using testing_support::Fact;
using testing_support::RunChild;

using testing_support::childArgc;
using testing_support::childArgv;

// An application object whose Open runs what the test gives it.
class ProbeApp : public fw::Application {
    FW_OBJECT(ProbeApp)
public:
    // Called by the Open hook registered in Lookup. It must be set before Open is raised, because
    // calling an empty std::function throws std::bad_function_call.
    std::function<void()> onOpen;
};

const fw::ClassInfo& ProbeApp::Lookup()
{
    // The function-local static makes registration happen on the first call only; later calls
    // return the same ClassInfo. The hook casts the object to ProbeApp and runs its onOpen.
    static const fw::ClassInfo& info = fw::RegisterClass(
        fw::ClassBuilder("ProbeApp", &fw::Application::Lookup())
            .Factory<ProbeApp>()
            .Hook("Open", [](fw::Object& o, fw::EventArgs&) { static_cast<ProbeApp&>(o).onOpen(); })
            .Build());
    return info;
}

// Starts the run time with a message box that only counts and records its texts.
void StartRunTime()
{
    fw::RuntimeInit(childArgc, childArgv);
    // Each box's text goes to standard output as the fact box. If several boxes appear, the
    // parent's Facts keeps only the last text.
    fw::SetMsgBoxHandler([](const fw::String& text) { Fact("box", text.ToStdString()); });
}

// Runs the loop in a child after `setUp`; the child's status is RuntimeExit's.
ChildRun RunLoop(const std::function<void()>& setUp)
{
    // Capturing setUp by reference is sound because RunChild runs the body before returning.
    // loopReturned is printed only if RuntimeRun returns, so a yes shows that the loop ended
    // rather than the process exiting inside it.
    return RunChild([&] {
        StartRunTime();
        setUp();
        fw::RuntimeRun();
        Fact("loopReturned", "yes");
        return fw::RuntimeExit();
    });
}

void Later(const std::function<void()>& fn)
{
    // A zero-delay single-shot timer runs fn only once the event loop processes timers, that is,
    // after RuntimeRun has started the loop.
    QTimer::singleShot(0, fn);
}

// One row of the Quitting table. status is the exit status expected of the child, and timerFired
// is yes or <unset>, the value Fact gives for a missing key.
struct QuitCase {
    const char* label;
    std::function<void()> setUp;
    int status;
    const char* timerFired; // whether a timer posted before RuntimeRun ran
};
// gtest uses this to name a row in its messages by its label.
void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.label;
}

class Quitting : public ::testing::TestWithParam<QuitCase> { };

TEST_P(Quitting, EndsTheLoopWithTheStatusOfTheFirstQuit)
{
    const QuitCase& c = GetParam();
    ChildRun run = RunLoop([&] {
        // This timer is posted before setUp, so a Quit that setUp posts with Later runs after it.
        // Only a Quit called before the loop starts keeps it from firing.
        Later([] { Fact("timerFired", "yes"); });
        c.setUp();
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.Fact("loopReturned"), "yes");
    EXPECT_EQ(run.Fact("timerFired"), c.timerFired);
}

// The Quit item of a window's menu bar, chosen once the loop runs.
void ChooseQuitItem()
{
    auto bar = fw::New<fw::MenuBar>();
    auto file = fw::New<fw::MenuItem>();
    file->SetName("FileMenu");
    file->SetText("&File");
    bar->Append(file);
    auto quit = fw::New<fw::QuitMenuItem>();
    quit->SetName("FileQuit");
    quit->SetText("&Quit");
    quit->SetKeyboardShortcut("Cmd+Q");
    file->Append(quit);
    // The window is static so it, and the bar it holds, outlive this function until the timer has
    // triggered the item.
    static Ref<fw::Window> window = fw::New<fw::Window>();
    window->SetMenuBar(bar);
    Later([] {
        // The action is looked up by the name FileQuit set above and triggered as if the user
        // chose it. The table expects the loop to end with status 0.
        static_cast<QMainWindow*>(window->Widget())->menuWidget()->findChild<QAction*>("FileQuit")->trigger();
        window.Release();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Quitting,
    ::testing::Values(QuitCase { "QuitZero", [] { Later([] { fw::Quit(0); }); }, 0, "yes" },
        QuitCase { "QuitWithCode", [] { Later([] { fw::Quit(7); }); }, 7, "yes" },
        QuitCase { "SecondQuitChangesNothing",
            [] {
                // Two Quits in one callback; the expected status 3 means the first Quit's status
                // is the one kept.
                Later([] {
                    fw::Quit(3);
                    fw::Quit(0);
                });
            },
            3, "yes" },
        QuitCase { "QuitBeforeTheLoopRuns", [] { fw::Quit(4); }, 4, "<unset>" },
        QuitCase { "QuitMenuItem", ChooseQuitItem, 0, "yes" }),
    [](const auto& row) { return std::string(row.param.label); });

// The desktop matches the windows to vantrope.desktop by that name (a Wayland app
// id, among others), and shows the icon in its task bar and window list.
TEST(RuntimeInit, NamesTheDesktopEntryAndGivesTheWindowsTheIconAtEachSize)
{
    ChildRun run = RunChild([] {
        StartRunTime();
        Fact("desktopFileName", QGuiApplication::desktopFileName().toStdString());
        std::set<std::pair<int, int>> sizes;
        for (const QSize& size : QApplication::windowIcon().availableSizes())
            sizes.insert({ size.width(), size.height() });
        std::string listed;
        for (auto [width, height] : sizes)
            listed += std::to_string(width) + "x" + std::to_string(height) + " ";
        Fact("iconSizes", listed);
        // A QWidget with no icon of its own reports the application's window icon, so seven sizes
        // here show that the icon reaches windows.
        QWidget window;
        Fact("windowIconSizes", std::to_string(window.windowIcon().availableSizes().size()));
        return 0;
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.Fact("desktopFileName"), "vantrope");
    EXPECT_EQ(run.Fact("iconSizes"), "16x16 24x24 32x32 48x48 64x64 128x128 256x256 ");
    EXPECT_EQ(run.Fact("windowIconSizes"), "7");
}

TEST(Open, IsRaisedOnceAfterTheLateStartAndBeforeTheLoopRuns)
{
    ChildRun run = RunLoop([] {
        auto app = fw::New<ProbeApp>();
        app->onOpen = [] { Fact("order", "open"); };
        fw::RuntimeRegisterAppObject(app);
        // The expected output requires this callback's fact before Open's, Open's only once, and
        // both before the loop's timer runs.
        fw::RunFrameworkInitialization([] { Fact("order", "late"); });
        Later([] {
            Fact("order", "loop");
            fw::Quit(0);
        });
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "order=late\norder=open\norder=loop\nloopReturned=yes\n");
}

struct EscapeCase {
    const char* label;
    std::function<void()> raise; // raises NilObjectException("gone") from an event handler
};
void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.label;
}

class EscapingHandler : public ::testing::TestWithParam<EscapeCase> { };

TEST_P(EscapingHandler, IsReportedAndTheProgramGoesOn)
{
    ChildRun run = RunLoop([&] {
        // The helper's own test below shows that it returns framework exceptions as an
        // exception_ptr and lets others pass through.
        fw::RuntimeSetExceptionHelper(&fw::CallFunctionWithExceptionHandling);
        GetParam().raise();
        // The inner timer is posted only when the outer one runs, so after is recorded once the
        // earlier loop callbacks, including FromALoopCallback's, have run.
        Later([] {
            Later([] {
                Fact("after", "ran");
                fw::Quit(0);
            });
        });
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << "an event handler's exception does not fail the run";
    EXPECT_EQ(run.Fact("after"), "ran");
    EXPECT_NE(run.err.find("Vantrope: unhandled NilObjectException: gone\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.Fact("box"), "An exception of class NilObjectException was not handled.\n\ngone");
}

[[noreturn]] void Gone()
{
    throw fw::NilObjectException("gone");
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapingHandler,
    ::testing::Values(EscapeCase { "FromOpen",
                          [] {
                              auto app = fw::New<ProbeApp>();
                              // Gone is noreturn, so Open always throws here.
                              app->onOpen = Gone;
                              fw::RuntimeRegisterAppObject(app);
                          } },
        EscapeCase { "FromALoopCallback", [] { Later([] { fw::Dispatch(Gone); }); } }),
    [](const auto& row) { return std::string(row.param.label); });

TEST(UnhandledException, AReportWhileItsBoxIsUpGoesToStandardErrorOnly)
{
    ChildRun run = RunChild([] {
        StartRunTime();
        int boxes = 0;
        // Boxes are counted right after the Dispatch calls, so the test relies on each Dispatch
        // having reported its exception by the time it returns.
        fw::SetMsgBoxHandler([&](const fw::String&) {
            // The same handler failing again while the user reads the box.
            if (++boxes == 1)
                fw::Dispatch([] { throw fw::KeyNotFoundException("again"); });
        });
        fw::Dispatch([] { throw fw::KeyNotFoundException("first"); });
        fw::Dispatch([] { throw std::runtime_error("later"); });
        Fact("boxes", boxes);
        return 0;
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.Fact("boxes"), "2") << "one for the first, none for the nested one, one for the later one";
    for (const char* line : { "Vantrope: unhandled KeyNotFoundException: first\n",
             "Vantrope: unhandled KeyNotFoundException: again\n", "Vantrope: unhandled exception: later\n" })
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
}

TEST(ExceptionHelper, ReturnsARuntimeExceptionAndPassesOthersOn)
{
    // call runs fn with a null argument under the helper.
    auto call = [](void (*fn)(void*)) { return fw::CallFunctionWithExceptionHandling(fn, nullptr); };
    EXPECT_EQ(call([](void*) {}), nullptr);
    std::exception_ptr raised = call([](void*) { throw fw::NilObjectException("nil"); });
    ASSERT_NE(raised, nullptr);
    EXPECT_THROW(std::rethrow_exception(raised), fw::NilObjectException);
    // A std::logic_error isn't a framework exception, so it is thrown out of the helper instead of
    // being returned.
    EXPECT_THROW(call([](void*) { throw std::logic_error("not ours"); }), std::logic_error);
}

TEST(LateStart, WhatTheCallbackRaisesPassesOnToTheStartUp)
{
    // An exception thrown by the late-start callback reaches the caller of
    // RunFrameworkInitialization.
    EXPECT_THROW(fw::RunFrameworkInitialization([] { throw fw::NilObjectException("no window"); }),
        fw::NilObjectException);
}

} // namespace
