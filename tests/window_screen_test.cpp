// The main window on small screens with large desktop fonts: it grows no further
// than the screen's available area, and the texts that then do not fit their room
// are drawn smaller, none cut. Each case runs in a process of its own, whose
// headless screen has the case's size.
#include "framework/application.h"
#include "monitor/window1.h"
#include "tests/child_process.h"
#include "tests/window_texts.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using testing_support::Describe;

struct ScreenCase {
    const char* name;
    int width, height; // the screen's pixels
    double ratio; // device pixels per pixel
    const char* family;
    int points;
    bool reachesTheEdge; // whether the texts would take the window past the screen
};
void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

class Screens : public ::testing::TestWithParam<ScreenCase> { };

// Qt's headless platform with one screen of the case's size.
void UseScreen(const ScreenCase& c)
{
    const std::string file = "/tmp/vantrope-screen-" + std::to_string(::getpid()) + ".json";
    std::ofstream(file) << "{ \"screens\": [ { \"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " << c.width
                        << ", \"height\": " << c.height
                        << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": " << c.ratio << " } ] }\n";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).c_str(), 1);
}

TEST_P(Screens, TheWindowStaysInsideTheAvailableAreaWithEveryTextWhole)
{
    const ScreenCase& c = GetParam();
    testing_support::InFreshProcess([&] {
        UseScreen(c);
        fw::RuntimeInit(testing_support::childArgc, testing_support::childArgv);
        QApplication::setFont(QFont(c.family, c.points));
        ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), c.family);
        const QRect available = QApplication::primaryScreen()->availableGeometry();

        auto w = Window1();
        QWidget* top = w->Widget();
        const QRect frame = top->frameGeometry();
        EXPECT_LE(frame.width(), available.width()) << Describe(frame) << " on " << Describe(available);
        EXPECT_LE(frame.height(), available.height()) << Describe(frame) << " on " << Describe(available);
        EXPECT_GT(w->Scale(), 1.0) << "the large font still grows the window";
        if (c.reachesTheEdge) {
            EXPECT_GE(frame.height(), available.height() - 2) << "it grows up to the edge";
        }

        // The longest texts the program shows, and counts of every length.
        w->StaticSerialError()->SetText("Serial Port Error: 100 Access Denied");
        w->StaticPortName()->SetText("Port Name: ttyUSB0");
        for (const char* count : { "9999", "99999", "9223372036854775807" }) {
            SCOPED_TRACE(count);
            w->StaticCPM()->SetText(count);
            testing_support::ExpectWholeAndApart(
                testing_support::DrawnTexts(*w), QSizeF(w->Content()->size()));
        }
        w->Close();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Screens,
    ::testing::Values(
        // The size that reached past a 1024 x 768 screen before: its texts' need fits.
        ScreenCase { "DejaVuSans20On1024x768", 1024, 768, 1, "DejaVu Sans", 20, false },
        ScreenCase { "DejaVuSans28On1024x768", 1024, 768, 1, "DejaVu Sans", 28, true },
        ScreenCase { "DejaVuSans28On1366x768", 1366, 768, 1, "DejaVu Sans", 28, true },
        // A 1366 x 768 screen scaled by 1.25 gives the window 1093 x 614 pixels.
        ScreenCase { "DejaVuSans20On1366x768ScaledBy1_25", 1093, 614, 1.25, "DejaVu Sans", 20, true },
        // GNOME's Large Text on a small screen: its texts' need fits.
        ScreenCase { "Cantarell14On1024x768", 1024, 768, 1, "Cantarell", 14, false }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
