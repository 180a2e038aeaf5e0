// The whole program, started through the entry point's own path with a
// pseudo-terminal as the system's only port: pulses sent on the line show up as
// counts per minute, as text and on the tubes, and a port change keeps the ring.
#include "app/startup.h"
#include "framework/application.h"
#include "framework/msgbox.h"
#include "monitor/window1.h"
#include "nixie/nixie_canvas.h"
#include "tests/child_process.h"
#include "tests/pty_helper.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using testing_support::ChildRun;
using testing_support::Fact;
using testing_support::RunChild;

using testing_support::childArgc;
using testing_support::childArgv;

// Runs `step` `afterMs` milliseconds after the loop starts.
void At(int afterMs, const std::function<void()>& step)
{
    // Qt::PreciseTimer asks for millisecond accuracy, keeping each step inside the window its
    // delay was chosen for.
    QTimer::singleShot(afterMs, Qt::PreciseTimer, step);
}

std::string Text(const fw::Ref<fw::Label>& label)
{
    return label->Text().ToStdString();
}

// The file goes one folder above the program's own, and its path is returned so a failing
// expectation can name the picture.
std::string Screenshot(const char* name)
{
    const QImage shot = Window1()->Widget()->grab().toImage();
    const std::string path = QCoreApplication::applicationDirPath().toStdString() + "/../" + name;
    shot.save(QString::fromStdString(path));
    return path;
}

// True when the CPM text's pixels all lie inside the label: nothing drawn in the
// band between the label's bottom and the check boxes, and something inside it.
bool TextInsideLabel(const QImage& content, const QRect& label)
{
    // The colour is sampled in the band that must stay empty, just inside the label's right edge;
    // any pixel that differs from it counts as ink.
    const QRgb background = content.pixel(label.right() - 1, label.bottom() + 4);
    auto inked = [&](int x, int y) { return content.pixel(x, y) != background; };
    bool inside = false;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            inside = inside || inked(x, y);
    // With the rectangle used below, QRect(80, 20, 200, 76), the label spans x 80 to 279 and y 20
    // to 95, so the checked band is rows 96 to 107 across those columns.
    for (int y = label.bottom() + 1; y < 108; ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            if (inked(x, y))
                return false;
    return inside;
}

TEST(Program, CountsThePulsesSentOnTheLineAndShowsThemBothWays)
{
    ChildRun run = RunChild([] {
        // The system bus address names a socket path that does not exist, so the child reaches no
        // system bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrope-test-bus", 1);
        fw::RuntimeInit(childArgc, childArgv);
        // Each message box becomes the "box" fact instead of a dialog; the final check expects
        // that fact to be unset.
        fw::SetMsgBoxHandler([](const fw::String& text) { Fact("box", text.ToStdString()); });
        // Static, so the pty and the port list outlive this lambda and stay in place while the
        // event loop runs; the pty is then the system's only port.
        static testing_support::Pty pty;
        static testing_support::ScopedPortList ports({ pty.Port() });
        // 700 bytes go in the first write and 534 in the second; each byte counts as one pulse, so
        // both the text and the tubes must show 1234.
        constexpr int sent = 1234;

        At(0, [] {
            auto popup = Window1()->serialPopup();
            // The count and the first two entries; the expectation needs "2 None " first, then the
            // pty's name.
            Fact("rows",
                std::to_string(popup->ListCount()) + " " + popup->List(0).ToStdString() + " "
                    + popup->List(1).ToStdString());
            popup->SetListIndex(1); // the user's choice of the one port
            Fact("status", Text(Window1()->StaticStatus()));
        });
        // Past the two seconds in which the input is dropped.
        At(2600, [] { pty.Write(std::string(700, 'p')); });
        // Bytes of value 0xFF count as pulses too: without them the total could not reach 1234.
        At(3100, [] { pty.Write(std::string(sent - 700, '\xff')); });
        At(5500, [] {
            auto w = Window1();
            Fact("cpm", Text(w->StaticCPM()));
            const std::string path = Screenshot("window-text.png");
            QImage content = w->Content()->grab().toImage();
            // The rectangle is the CPM label's place in the window's content.
            Fact("textInsideLabel", TextInsideLabel(content, QRect(80, 20, 200, 76)) ? "yes" : "no");
            Fact("textShot", path);
            // Checking the Nixie box switches the display to the tubes, which the next step checks
            // 1.2 s later.
            w->CheckBoxNixie()->SetValue(true);
        });
        At(6700, [] {
            auto w = Window1();
            std::string digits, shown;
            for (fw::Integer i = 0; i < 4; ++i) {
                // Tube i holds digit i, so 1234 reads "1234" across the four tubes.
                digits += std::to_string(w->Canvas1(i)->value);
                shown += w->Canvas1(i)->Visible() ? "1" : "0";
            }
            Fact("tubes", digits);
            Fact("tubesShown", shown);
            Fact("labelShown", w->StaticCPM()->Visible() ? "yes" : "no");
            const QRect window = w->Content()->rect();
            bool inside = true;
            for (fw::Integer i = 0; i < 4; ++i)
                inside = inside && window.contains(w->Canvas1(i)->Widget()->geometry());
            Fact("tubesInsideWindow", inside ? "yes" : "no");
            Fact("nixieShot", Screenshot("window-nixie.png"));
            // Choosing "None" closes the port; the count must stay at 1234 while the status turns
            // to "Not Open".
            w->serialPopup()->SetListIndex(0); // "None"
        });
        At(7900, [] {
            Fact("cpmAfterNone", Text(Window1()->StaticCPM()));
            Fact("statusAfterNone", Text(Window1()->StaticStatus()));
            fw::Quit(0);
        });
        // VantropeMain runs the event loop that fires the steps above and returns once fw::Quit(0)
        // is called.
        return VantropeMain(childArgc, childArgv);
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Fact("rows").substr(0, 7), "2 None ");
    EXPECT_EQ(run.Fact("status"), "Open");
    EXPECT_EQ(run.Fact("cpm"), "1234");
    EXPECT_EQ(run.Fact("textInsideLabel"), "yes") << run.Fact("textShot");
    EXPECT_EQ(run.Fact("tubes"), "1234");
    EXPECT_EQ(run.Fact("tubesShown"), "1111");
    EXPECT_EQ(run.Fact("labelShown"), "no");
    EXPECT_EQ(run.Fact("tubesInsideWindow"), "yes") << run.Fact("nixieShot");
    EXPECT_EQ(run.Fact("cpmAfterNone"), "1234") << "a port change keeps the ring";
    EXPECT_EQ(run.Fact("statusAfterNone"), "Not Open");
    EXPECT_EQ(run.Fact("box"), "<unset>") << "nothing went wrong on the way";
}

TEST(Program, ClosingTheWindowEndsTheRunWithStatusZero)
{
    ChildRun run = RunChild([] {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrope-test-bus", 1);
        fw::RuntimeInit(childArgc, childArgv);
        // The window closes after 100 ms; if the run survives until 2100 ms, the fallback records
        // that and quits with status 9, so either sign shows the close did not end it.
        At(100, [] { Window1()->Close(); });
        // Without a window the run would otherwise go on until the child's limit.
        At(2100, [] {
            Fact("runningAfterClose", "yes");
            fw::Quit(9);
        });
        const int status = VantropeMain(childArgc, childArgv);
        // Recorded only when VantropeMain returns normally, not when the process is ended some
        // other way.
        Fact("ended", "yes");
        return status;
    });
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.Fact("runningAfterClose"), "<unset>") << "closing the window ended the run";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Fact("ended"), "yes");
}

TEST(Program, WithoutADisplayItSaysSoAndExitsWithStatusOne)
{
    ChildRun run = RunChild([] {
        // With all three unset, Qt has neither a chosen platform nor a display to open.
        for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
            unsetenv(name);
        return VantropeMain(childArgc, childArgv);
    });
    ASSERT_TRUE(run.exited) << "no crash: " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Vantrope cannot start: no graphical display could be opened."), std::string::npos)
        << run.err;
}

// QT_QPA_PLATFORM names a plugin that is not installed, as Qt itself does on a
// Wayland desktop without qt6-wayland: the message names it and the way out.
TEST(Program, WithoutItsPlatformPluginItSaysWhichAndHowToStartAnyway)
{
    struct Case {
        const char* plugin;
        const char* package; // nullptr: no package named
    };
    // Only the plugin named with the "wayland" prefix must have its package named in the message.
    for (const Case& c :
        { Case { "vantrope-missing", nullptr }, Case { "wayland-vantrope-missing", "qt6-wayland" } }) {
        SCOPED_TRACE(c.plugin);
        ChildRun run = RunChild([&] {
            setenv("QT_QPA_PLATFORM", c.plugin, 1);
            return VantropeMain(childArgc, childArgv);
        });
        ASSERT_TRUE(run.exited) << "no crash: " << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("Vantrope cannot start: Qt's platform plugin \"") + c.plugin
                      + "\" is not installed."),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("QT_QPA_PLATFORM=xcb"), std::string::npos) << "the way back to X11";
        EXPECT_EQ(run.err.find("no graphical display"), std::string::npos)
            << "a display is not what is missing";
        if (c.package) {
            EXPECT_NE(run.err.find(std::string("the package ") + c.package), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("the package"), std::string::npos) << run.err;
        }
    }
}

} // namespace
