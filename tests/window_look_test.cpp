// The main window on the user's desktop: its texts read on dark colour schemes,
// and fit, whole and apart, at larger desktop fonts, as the rendered window shows.
#include "nixie/nixie_canvas.h"
#include "tests/window_fixture.h"
#include "tests/window_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using fw::Integer;
using fw::Ref;
using testing_support::Describe;
using testing_support::MakeWindow;

const char* const labels[]
    = { "StaticCPM", "StaticStatus", "StaticSerialError", "StaticText3", "StaticText2", "StaticPortName" };

QWidget* WidgetOf(class Window1& w, const char* name)
{
    return fw::RuntimeCheckCast<fw::RectControl>(w.ControlByName(name))->Widget();
}

// ---- Colours ------------------------------------------------------------------------

double Luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the image shows inside `area`: the colour that covers most of it, which
// for a label is the window behind it, and the pixel that stands out most from it.
struct Shown {
    QRgb background = 0, text = 0;
};

Shown ShownIn(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[image.pixel(x, y) | 0xFF000000u];
    Shown shown;
    int most = 0;
    for (const auto& [colour, n] : count)
        if (n > most) {
            most = n;
            shown.background = colour;
        }
    double best = 0;
    for (const auto& [colour, n] : count)
        if (const double c = Contrast(colour, shown.background); c > best) {
            best = c;
            shown.text = colour;
        }
    return shown;
}

struct PaletteCase {
    const char* name;
    bool dark;
    QRgb window, text; // ignored for the default
    QRgb textWithoutFocus = 0; // the scheme's text while another window has the focus; 0: the same
};
void PrintTo(const PaletteCase& c, std::ostream* os)
{
    *os << c.name;
}

QPalette PaletteOf(const PaletteCase& c)
{
    QPalette palette = QApplication::palette();
    if (!c.dark)
        return palette;
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Button, QPalette::Base })
        palette.setColor(role, QColor::fromRgb(c.window));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text }) {
        palette.setColor(role, QColor::fromRgb(c.text));
        if (c.textWithoutFocus)
            palette.setColor(QPalette::Inactive, role, QColor::fromRgb(c.textWithoutFocus));
    }
    return palette;
}

// Sets the application's palette for one case, and puts the old one back after it.
class Palettes : public ::testing::TestWithParam<PaletteCase> {
protected:
    void SetUp() override { QApplication::setPalette(PaletteOf(GetParam())); }
    void TearDown() override { QApplication::setPalette(saved_); }

    const QPalette saved_ = QApplication::palette();
};

TEST_P(Palettes, EveryLabelReadsAgainstTheWindow)
{
    const PaletteCase& c = GetParam();
    auto w = MakeWindow();
    QWidget* top = w->Widget();
    const QRgb window = top->palette().color(QPalette::Window).rgb();
    for (const char* name : labels) {
        SCOPED_TRACE(name);
        auto label = fw::RuntimeCheckCast<fw::Label>(w->ControlByName(name));
        if (label->Text().IsEmpty())
            label->SetText("Serial Port Error: None");
        const QImage image = top->grab().toImage();
        QWidget* widget = label->Widget();
        const Shown shown = ShownIn(image, QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()));
        EXPECT_EQ(shown.background, window) << "the label shows the window behind it";
        const double contrast = Contrast(shown.text, shown.background);
        EXPECT_GE(contrast, 4.5) << "text #" << std::hex << shown.text << " on #" << shown.background;
        if (!c.dark) {
            // Antialiased, the darkest pixel of a glyph may fall short of black itself.
            EXPECT_LE(qGray(shown.text), 0x20)
                << "the light scheme keeps its black text: #" << std::hex << shown.text;
        }
    }
}

// Every text control, drawn while another window has the focus: its text reads
// against what is behind it, in the scheme's focused text colour.
void ExpectTextKeepsItsFocusedColours(class Window1& w, const QPalette& scheme)
{
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_FALSE(w.Widget()->isActiveWindow());
    w.serialPopup()->AddRow("None");
    w.serialPopup()->SetListIndex(0);
    for (const char* name :
        { "StaticStatus", "StaticCPM", "CheckBoxNixie", "CheckBoxClicks", "serialPopup" }) {
        SCOPED_TRACE(name);
        QWidget* widget = WidgetOf(w, name);
        const QImage image = widget->grab().toImage();
        const Shown shown = ShownIn(image, image.rect());
        EXPECT_GE(Contrast(shown.text, shown.background), 4.5)
            << "text #" << std::hex << shown.text << " on #" << shown.background;
        const QRgb focused
            = scheme
                  .color(QPalette::Active,
                      qobject_cast<QComboBox*>(widget) ? QPalette::ButtonText : QPalette::WindowText)
                  .rgb();
        EXPECT_LE(Contrast(shown.text, focused), 1.2)
            << "the focused colour #" << std::hex << focused << ", drawn #" << shown.text;
    }
    QApplication::setActiveWindow(w.Widget());
}

TEST_P(Palettes, EveryTextKeepsItsFocusedColoursWithoutTheFocus)
{
    auto w = MakeWindow();
    ExpectTextKeepsItsFocusedColours(*w, PaletteOf(GetParam()));
}

// The scheme reaches the window while it is up, as a desktop's switch to a dark
// scheme brings it; and then a new style comes.
TEST_P(Palettes, EveryTextKeepsItsFocusedColoursAfterALiveChangeOfSchemeOrStyle)
{
    QApplication::setPalette(saved_);
    auto w = MakeWindow();
    const QPalette scheme = PaletteOf(GetParam());
    w->Widget()->setPalette(scheme);
    ExpectTextKeepsItsFocusedColours(*w, scheme);

    QApplication::setStyle(QStringLiteral("Fusion"));
    ExpectTextKeepsItsFocusedColours(*w, scheme);
}

INSTANTIATE_TEST_SUITE_P(Cases, Palettes,
    ::testing::Values(PaletteCase { "Default", false, 0, 0 },
        PaletteCase { "DarkGrey", true, qRgb(0x35, 0x35, 0x35), qRgb(0xEE, 0xEE, 0xEC) },
        PaletteCase { "NearBlack", true, qRgb(0x22, 0x20, 0x20), qRgb(0xFF, 0xFF, 0xFF) },
        PaletteCase { "NavyWithAmberText", true, qRgb(0x10, 0x20, 0x40), qRgb(0xFF, 0xD0, 0x80) },
        // As Adwaita's dark scheme dims a window without focus, to 3.9:1.
        PaletteCase { "DimmedWithoutFocus", true, qRgb(0x35, 0x35, 0x35), qRgb(0xEE, 0xEE, 0xEC),
            qRgb(0x91, 0x91, 0x90) }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TextColor, AColourOtherThanBlackIsDrawnAsGiven)
{
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x22, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    auto w = MakeWindow();
    auto label = w->StaticStatus();
    label->SetTextColor(fw::RGB(255, 0, 0));
    EXPECT_EQ(label->Widget()->palette().color(QPalette::WindowText).rgb(), qRgb(255, 0, 0));
    label->SetTextColor(fw::RGB(0, 0, 0));
    EXPECT_EQ(label->Widget()->palette().color(QPalette::WindowText).rgb(), qRgb(255, 255, 255))
        << "back to black is back to the scheme's text colour";
    QApplication::setPalette(saved);
}

// ---- Fonts --------------------------------------------------------------------------

// A desktop font, and the factor its window's texts need: the least at which each
// fits its room, at the least 1, at most the texts' own growth.
struct FontCase {
    const char* name;
    const char* family;
    int points;
    double least, most; // the window's scale
};
void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sets the application's font for one case, and puts the old one back after it.
class Fonts : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override
    {
        QApplication::setFont(QFont(GetParam().family, GetParam().points));
        ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), GetParam().family)
            << "the suite's fonts (tests/fonts.conf.in) hold the family";
    }
    void TearDown() override { QApplication::setFont(saved_); }

private:
    const QFont saved_ = QApplication::font();
};

// The stored rectangles of what the window shows, the tubes where its Open puts them.
struct Placed {
    const char* name;
    Integer index;
    QRect rect;
};
const Placed placed[] = {
    { "serialPopup", fw::Control::NoIndex, { 20, 162, 230, 20 } },
    { "StaticCPM", fw::Control::NoIndex, { 80, 20, 200, 76 } },
    { "StaticStatus", fw::Control::NoIndex, { 20, 217, 100, 20 } },
    { "StaticSerialError", fw::Control::NoIndex, { 20, 194, 260, 20 } },
    { "StaticText3", fw::Control::NoIndex, { 27, 76, 34, 20 } },
    { "StaticText2", fw::Control::NoIndex, { 20, 140, 100, 20 } },
    { "StaticPortName", fw::Control::NoIndex, { 20, 241, 243, 20 } },
    { "Canvas1", 0, { 80, 20, 50, 82 } },
    { "Canvas1", 1, { 130, 20, 50, 82 } },
    { "Canvas1", 2, { 180, 20, 50, 82 } },
    { "Canvas1", 3, { 230, 20, 50, 82 } },
    { "CheckBoxNixie", fw::Control::NoIndex, { 20, 108, 140, 20 } },
    { "CheckBoxBlankLeadingZeros", fw::Control::NoIndex, { 134, 108, 156, 20 } },
    { "CheckBoxClicks", fw::Control::NoIndex, { 134, 133, 100, 20 } },
};

TEST_P(Fonts, TheWindowGrowsByWhatItsTextsNeedAndEachIsWholeApartAndAtTheDesktopsSize)
{
    const FontCase& c = GetParam();
    auto w = MakeWindow();
    QWidget* content = w->Content();
    w->serialPopup()->AddRow("None");
    w->serialPopup()->SetListIndex(0);
    w->StaticCPM()->SetText("9999"); // four digits
    w->StaticSerialError()->SetText("Serial Port Error: None");

    const double scale = w->Scale();
    EXPECT_GE(scale, c.least);
    EXPECT_LE(scale, c.most);
    const auto grown = [&](const QRect& r) {
        const int left = int(std::lround(r.left() * scale)), top = int(std::lround(r.top() * scale));
        return QRect(left, top, int(std::lround((r.left() + r.width()) * scale)) - left,
            int(std::lround((r.top() + r.height()) * scale)) - top);
    };
    EXPECT_EQ(QRect(QPoint(0, 0), content->size()), grown(QRect(0, 0, 300, 300)))
        << testing_support::Describe(QRect(QPoint(0, 0), content->size()));
    for (const Placed& p : placed) {
        SCOPED_TRACE(std::string(p.name) + " " + std::to_string(p.index));
        auto control = fw::RuntimeCheckCast<fw::RectControl>(p.index == fw::Control::NoIndex
                ? w->ControlByName(p.name)
                : w->ControlByNameIndex(p.name, p.index));
        EXPECT_EQ(control->Left(), p.rect.left()) << "the program sees its own layout";
        EXPECT_EQ(control->Width(), p.rect.width());
        EXPECT_EQ(control->Widget()->geometry(), grown(p.rect)) << testing_support::Describe(
            control->Widget()->geometry()) << " for " << testing_support::Describe(grown(p.rect));
    }
    const auto pixelSize = [](QWidget* widget) { return QFontInfo(widget->font()).pixelSize(); };
    EXPECT_EQ(pixelSize(w->serialPopup()->Widget()), int(std::lround(12 * scale)));
    EXPECT_EQ(pixelSize(w->StaticCPM()->Widget()), int(std::lround(72 * scale)));
    EXPECT_EQ(pixelSize(w->StaticStatus()->Widget()), QFontInfo(QApplication::font()).pixelSize())
        << "text of the platform's size is the desktop's font as it is";

    const std::vector<testing_support::DrawnText> drawn = testing_support::DrawnTexts(*w);
    testing_support::ExpectWholeAndApart(drawn, QSizeF(content->size()));
    for (const testing_support::DrawnText& d : drawn)
        if (d.name != "StaticCPM") {
            EXPECT_EQ(d.drawnSize, d.ownSize) << d.name << " is drawn at its own size";
        }
}

// The tube draws its digit over the whole of its grown rectangle, the cell shrunk
// once, straight into the tube's pixels.
TEST_P(Fonts, TheTubesDrawTheirCellOnceOverTheirWholeRectangle)
{
    auto w = MakeWindow();
    for (Integer i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto tube = w->Canvas1(i);
        tube->value = 8;
        tube->SetVisible(true);
        QWidget* widget = tube->Widget();
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget->render(&image);
        QRect painted;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    painted |= QRect(x, y, 1, 1);
        EXPECT_EQ(painted, image.rect())
            << "painted " << Describe(painted) << " of " << Describe(image.rect());

        QImage direct(widget->size(), QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::transparent);
        {
            QPainter painter(&direct);
            fw::Graphics g(&painter, direct.width(), direct.height());
            g.DrawPicture(nixies(), 0, 0, direct.width(), direct.height(), 8 * 336, 0, 336, 549);
        }
        EXPECT_EQ(image, direct) << "as one draw of the cell into the tube's pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fonts,
    ::testing::Values(
        // Qt's default font here: the design's 300 x 300, pixel for pixel.
        FontCase { "DejaVuSans9", "DejaVu Sans", 9, 1, 1 },
        // Smaller than the default: no smaller, and no larger, than the design.
        FontCase { "DejaVuSans7", "DejaVu Sans", 7, 1, 1 },
        // KDE's default: every text fits the design.
        FontCase { "NotoSans10", "Noto Sans", 10, 1, 1 },
        // Stock GNOME: its tall lines fit, its width needs a little more.
        FontCase { "Cantarell11", "Cantarell", 11, 1.01, 1.1 },
        FontCase { "DejaVuSans11", "DejaVu Sans", 11, 1.05, 1.25 },
        FontCase { "DejaVuSans14", "DejaVu Sans", 14, 1.25, 1.6 },
        // GNOME's Large Text.
        FontCase { "Cantarell14", "Cantarell", 14, 1.2, 1.65 },
        FontCase { "NotoSans14", "Noto Sans", 14, 1.2, 1.6 }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
