// Where the main window's texts lie as it draws them, measured independently of the
// layer's own fitting: each text's room from the style, the text's place from the
// font it is drawn in, and what of the window each control takes.
#pragma once

#include "monitor/window1.h"

#include <QRectF>

#include <string>
#include <vector>

namespace testing_support {

// A drawn text control, in the window's pixels.
struct DrawnText {
    std::string name;
    QRectF room, text, taken;
    int ownSize = 0, drawnSize = 0; // pixel sizes of its font and of the font it is drawn in
    double inkRight = 0; // where the widget's painting ends on the right, a label's or check box's
};

// The popup, the six labels and the three check boxes.
std::vector<DrawnText> DrawnTexts(class Window1& window);

// Every text lies whole in its room and inside the window, a label or a check box
// paints no further than its text reaches, and no two controls' texts meet: as
// gtest expectations.
void ExpectWholeAndApart(const std::vector<DrawnText>& drawn, const QSizeF& window);

std::string Describe(const QRectF& r);

} // namespace testing_support
