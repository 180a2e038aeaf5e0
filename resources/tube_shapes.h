// The shapes of a tube, shared by the generators of the digit picture and of the
// icon, so that the icon's tube is one of the window's: the glass, and the wires
// of the ten digits.
#pragma once

#include <QPainterPath>
#include <QTransform>

// The outline of the glass between those edges: straight sides and a dome.
inline QPainterPath GlassOutline(double left, double right, double top, double bottom)
{
    QPainterPath p;
    const double r = (right - left) / 2;
    p.moveTo(left, bottom);
    p.lineTo(left, top + r * 0.62);
    p.cubicTo(left, top + 6, left + r * 0.45, top, left + r, top);
    p.cubicTo(right - r * 0.45, top, right, top + 6, right, top + r * 0.62);
    p.lineTo(right, bottom);
    p.closeSubpath();
    return p;
}

// The centre line of the digit's cathode wire, in a box 120 wide and 200 high.
inline QPainterPath DigitWire(int digit)
{
    QPainterPath p;
    switch (digit) {
    case 0:
        p.addRoundedRect(QRectF(8, 3, 104, 194), 52, 64);
        break;
    case 1:
        p.moveTo(36, 30);
        p.lineTo(64, 3);
        p.lineTo(64, 197);
        break;
    case 2:
        p.moveTo(9, 52);
        p.cubicTo(9, 20, 33, 3, 61, 3);
        p.cubicTo(91, 3, 112, 22, 112, 53);
        p.cubicTo(112, 94, 58, 124, 8, 197);
        p.lineTo(114, 197);
        break;
    case 3:
        p.moveTo(12, 3);
        p.lineTo(108, 3);
        p.lineTo(54, 80);
        p.cubicTo(92, 76, 114, 102, 114, 138);
        p.cubicTo(114, 174, 90, 197, 60, 197);
        p.cubicTo(34, 197, 14, 184, 7, 162);
        break;
    case 4:
        p.moveTo(88, 197);
        p.lineTo(88, 3);
        p.lineTo(5, 140);
        p.lineTo(116, 140);
        break;
    case 5:
        p.moveTo(106, 3);
        p.lineTo(22, 3);
        p.lineTo(13, 90);
        p.cubicTo(28, 78, 44, 73, 62, 73);
        p.cubicTo(94, 73, 114, 98, 114, 135);
        p.cubicTo(114, 173, 90, 197, 58, 197);
        p.cubicTo(34, 197, 15, 186, 7, 164);
        break;
    case 6:
    case 9:
        p.moveTo(98, 16);
        p.cubicTo(88, 7, 76, 3, 63, 3);
        p.cubicTo(28, 3, 8, 44, 8, 114);
        p.cubicTo(8, 166, 30, 197, 61, 197);
        p.cubicTo(92, 197, 113, 172, 113, 138);
        p.cubicTo(113, 104, 92, 80, 61, 80);
        p.cubicTo(35, 80, 15, 98, 9, 124);
        if (digit == 9)
            p = QTransform(-1, 0, 0, -1, 120, 200).map(p);
        break;
    case 7:
        p.moveTo(7, 3);
        p.lineTo(114, 3);
        p.cubicTo(84, 56, 56, 118, 44, 197);
        break;
    case 8:
        p.addEllipse(QPointF(60, 50), 43, 47);
        p.addEllipse(QPointF(60, 147), 53, 50);
        break;
    }
    return p;
}
