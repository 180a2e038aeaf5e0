// Stands in for the installed program where a test must drive it: the program
// itself has no way to tick its boxes from outside. The test copies this probe
// into an install prefix's bin/, beside the program, and it runs the program's own
// start-up from there, with the tubes shown and the clicks ticked while pulses
// arrive on a pseudo-terminal, the system's only port. It prints, a line each
// ("key=value", as the tests' children do), where it found its resources, whether
// the tubes' picture and each click sound opened, and what the window counted.
#include "app/startup.h"
#include "framework/application.h"
#include "framework/msgbox.h"
#include "monitor/click_sounds.h"
#include "monitor/window1.h"
#include "nixie/nixie_canvas.h"
#include "tests/drill_watch.h"
#include "tests/pty_helper.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using testing_support::Counted;
using testing_support::PumpUntil;

// Long enough for any healthy run on a loaded machine; only a fault reaches it.
constexpr int patience = 30000;

void Say(const std::string& key, const std::string& value)
{
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A sound device that works, so a click sound that does not open is the file's doing.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrope-test-bus", 1);
    fw::RuntimeInit(argc, argv);
    fw::SetMsgBoxHandler([](const fw::String& text) { Say("box", text.ToStdString()); });
    testing_support::Pty pty;
    testing_support::ScopedPortList ports({ pty.Port() });
    QTimer::singleShot(0, [&] {
        auto w = Window1();
        w->CheckBoxNixie()->SetValue(true);
        w->CheckBoxClicks()->SetValue(true);
        w->serialPopup()->SetListIndex(1);
        PumpUntil([&] { return w->ignoreCountsTimer == 0; }, patience);
        // One tick for each count, so that every one of the five sounds is asked for.
        fw::Integer sent = 0;
        for (int pulses = 1; pulses <= 5; ++pulses) {
            pty.Write(std::string(static_cast<std::size_t>(pulses), 'p'));
            sent += pulses;
            PumpUntil([&] { return Counted(*w) == sent; }, patience);
        }
        PumpUntil([&] { return w->Canvas1(3)->Visible(); }, patience);
        w->Content()->grab(); // the tubes paint, and ask for their picture
        Say("resources", fw::ApplicationResourcesPath());
        Say("counted", std::to_string(Counted(*w)));
        Say("picture", nixies() ? "opened" : "missing");
        std::string sounds;
        for (auto click : { Click1a, Click2, Click3, Click4, Click5 })
            sounds += click() ? "S" : "-";
        Say("sounds", sounds);
        fw::Quit(0);
    });
    return VantropeMain(argc, argv);
}
