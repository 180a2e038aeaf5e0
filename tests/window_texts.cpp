/*
 * Measures where each named text control of a Window1 lies as drawn, independently of the window's
 * own fitting. DrawnTexts runs Measure over a fixed list of control names. Measure maps each
 * widget's origin into the content widget, so every rectangle shares the content's coordinates.
 * For each control it records the room the style gives the text, the text's box from the font at
 * the size the control reports drawing in, and what of the window the control takes.
 * ExpectWholeAndApart then checks each record against its room and the window, and checks every
 * pair for overlap.
 */
#include "tests/window_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include <algorithm>

namespace testing_support {

namespace {

// Where one line of text in `font` lies when set in `room`, from its left edge
// and its top or its middle: across, its advance; down, its ink, which is what
// a label keeps inside its edges.
QRectF TextIn(const QString& text, const QFont& font, const QRectF& room, bool centred)
{
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(text);
    // The baseline is the room's top, plus half the leftover height when centred, plus the ascent:
    // a 30-pixel room and a 20-pixel line height put the line's top 5 pixels down.
    const qreal baseline
        = room.top() + (centred ? (room.height() - metrics.height()) / 2 : 0) + metrics.ascent();
    // The larger of the advance and the ink's right edge, so glyphs that overhang their advance
    // still count.
    const qreal right = std::max(metrics.horizontalAdvance(text), ink.right());
    // The box starts left of the room's edge only when the ink begins left of the origin (a
    // negative ink.left()). Down, it spans the ink measured from the baseline.
    return QRectF(QPointF(room.left() + std::min<qreal>(0, ink.left()), baseline + ink.top()),
        QPointF(room.left() + right, baseline + ink.bottom()));
}

// The right edge of what the widget paints, drawn alone on a transparent image.
double InkRight(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without DrawWindowBackground, so the image stays transparent
    // wherever nothing is painted.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Columns are scanned from the right; the first column with any non-transparent pixel gives x
    // + 1 as the edge, and an unpainted widget gives 0.
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) != 0)
                return x + 1;
    return 0;
}

DrawnText Measure(QWidget* content, const fw::Ref<fw::TextControl>& control)
{
    QWidget* widget = control->Widget();
    const QPointF at = widget->mapTo(content, QPoint(0, 0));
    DrawnText d;
    d.name = control->Name().ToStdString();
    d.ownSize = QFontInfo(widget->font()).pixelSize();
    d.drawnSize = control->DrawnPixelSize();
    QFont font = widget->font();
    // The control's own font size is replaced with the size it reports drawing at, so a shrunk
    // text is measured as it is painted.
    font.setPixelSize(d.drawnSize);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        d.room = QRectF(label->contentsRect()).translated(at);
        d.text = TextIn(label->text(), font, d.room, false);
        d.taken = d.text;
        d.inkRight = at.x() + InkRight(label);
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        d.room
            = QRectF(box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box)).translated(at);
        d.text = TextIn(box->text(), font, d.room, true);
        // The box and its caption, from the indicator on.
        d.taken = QRectF(QPointF(at.x(), d.room.top()), QPointF(d.text.right(), d.room.bottom()));
        d.inkRight = at.x() + InkRight(box);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        d.room = QRectF(
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo))
                     .translated(at);
        d.text = TextIn(combo->currentText(), font, d.room, true);
        // A combo box takes its whole widget, and its inkRight stays 0.
        d.taken = QRectF(at, QSizeF(combo->size()));
    }
    return d;
}

} // namespace

std::string Describe(const QRectF& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

std::vector<DrawnText> DrawnTexts(class Window1& w)
{
    std::vector<DrawnText> drawn;
    for (const char* name :
        { "serialPopup", "StaticCPM", "StaticStatus", "StaticSerialError", "StaticText3", "StaticText2",
            "StaticPortName", "CheckBoxNixie", "CheckBoxBlankLeadingZeros", "CheckBoxClicks" })
        drawn.push_back(Measure(w.Content(), fw::RuntimeCheckCast<fw::TextControl>(w.ControlByName(name))));
    return drawn;
}

void ExpectWholeAndApart(const std::vector<DrawnText>& drawn, const QSizeF& size)
{
    const QRectF window(QPointF(0, 0), size);
    for (const DrawnText& d : drawn) {
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(d.room.contains(d.text)) << "text " << Describe(d.text) << " room " << Describe(d.room);
        EXPECT_TRUE(window.contains(d.taken)) << "inside the window: " << Describe(d.taken);
        EXPECT_GE(d.drawnSize, 1);
        // The one pixel of slack covers InkRight counting whole pixel columns while the text's
        // right edge is fractional.
        EXPECT_LE(d.inkRight, d.text.right() + 1)
            << "painted as far as the text reaches, at the size it is drawn";
    }
    for (std::size_t i = 0; i < drawn.size(); ++i)
        for (std::size_t j = i + 1; j < drawn.size(); ++j)
            EXPECT_FALSE(drawn[i].taken.intersects(drawn[j].taken))
                << drawn[i].name << " " << Describe(drawn[i].taken) << " meets " << drawn[j].name << " "
                << Describe(drawn[j].taken);
}

} // namespace testing_support
