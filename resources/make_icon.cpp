// Draws the program's icon, one Nixie tube lit with a digit, and writes it into the
// folder named on the command line: vantrope.svg, and vantrope-N.png for each size
// the desktop's icon theme looks for. Regenerate the committed files with
//
//     cmake --build build --target regenerate_icon
//
// Both come from one description of the picture, a list of layers, so the SVG and
// the PNGs show the same tube. The small sizes are not the large one shrunk: their
// wire and rim keep a width of at least a pixel or so, and they leave out what
// would only blur (the reflection on the glass), so the digit still reads at 16 px.
// With the same Qt, every run gives the same files.
#include "tube_shapes.h"

#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The picture is drawn in a square of 256 units, the size of the largest PNG.
constexpr double design = 256;
constexpr std::array<int, 7> pngSizes { 16, 24, 32, 48, 64, 128, 256 };
constexpr int digit = 2;

// The glass, in design units: a tall envelope with a domed top, on a socket.
constexpr double glassLeft = 52, glassRight = 204, glassTop = 6, glassBottom = 226;
const QRectF socket(40, 218, 176, 34);
// The box the digit's wire is bent into.
const QRectF digitBox(78, 48, 100, 166);

struct Stop {
    double at;
    QColor color;
};

// A flat colour or a gradient, in design units.
struct Fill {
    enum Kind { Flat, Linear, Radial } kind = Flat;
    QColor color;
    QPointF from, to; // a linear gradient's ends; a radial one's centre is `from`
    double radius = 0;
    std::vector<Stop> stops;
};

struct Layer {
    QPainterPath path;
    Fill fill;
    double stroke = 0; // the pen's width; 0 fills the path instead
    double blur = 0; // the blur's standard deviation
    bool insideGlass = false; // clipped to the glass
};

QPainterPath Glass()
{
    return GlassOutline(glassLeft, glassRight, glassTop, glassBottom);
}

Fill Flat(QColor color)
{
    Fill f;
    f.color = color;
    return f;
}

Fill Linear(QPointF from, QPointF to, std::vector<Stop> stops)
{
    Fill f;
    f.kind = Fill::Linear;
    f.from = from;
    f.to = to;
    f.stops = std::move(stops);
    return f;
}

Fill Radial(QPointF centre, double radius, std::vector<Stop> stops)
{
    Fill f;
    f.kind = Fill::Radial;
    f.from = centre;
    f.radius = radius;
    f.stops = std::move(stops);
    return f;
}

// The picture as it is drawn `size` pixels wide; the SVG takes the largest size's.
std::vector<Layer> Picture(int size)
{
    const double pixel = design / size; // design units in one pixel
    const QPainterPath glass = Glass();
    const QPainterPath wire = QTransform::fromTranslate(digitBox.left(), digitBox.top())
                                  .scale(digitBox.width() / 120, digitBox.height() / 200)
                                  .map(DigitWire(digit));
    std::vector<Layer> layers;

    QPainterPath base;
    base.addRoundedRect(socket, 8, 8);
    layers.push_back({ base,
        Linear(socket.topLeft(), socket.bottomLeft(),
            { { 0, QColor(74, 70, 68) }, { 0.25, QColor(40, 37, 36) }, { 1, QColor(22, 20, 20) } }) });

    // Nearly black glass, a little warm where it is thickest at the edges.
    layers.push_back({ glass,
        Linear({ glassLeft, 0 }, { glassRight, 0 },
            { { 0, QColor(58, 50, 48) }, { 0.12, QColor(22, 19, 18) }, { 0.5, QColor(14, 12, 12) },
                { 0.88, QColor(22, 19, 18) }, { 1, QColor(52, 46, 44) } }) });
    // The discharge lights the inside of the tube.
    layers.push_back({ glass,
        Radial(digitBox.center(), 120,
            { { 0, QColor(200, 60, 8, 120) }, { 0.55, QColor(120, 30, 4, 50) },
                { 1, QColor(60, 14, 2, 0) } }),
        0, 0, true });

    // The lit wire: a wide soft glow, a narrower bright one, and the hot core.
    layers.push_back({ wire, Flat(QColor(255, 72, 6, 150)), std::max(34.0, 2.5 * pixel), 12, true });
    layers.push_back({ wire, Flat(QColor(255, 118, 24, 230)), std::max(15.0, 1.8 * pixel), 3.5, true });
    layers.push_back({ wire, Flat(QColor(255, 214, 150)), std::max(6.0, 1.1 * pixel), 0, true });

    if (size >= 32) {
        // Light from the room caught along the glass.
        QPainterPath streak;
        streak.addRoundedRect(QRectF(64, 44, 12, 160), 6, 6);
        layers.push_back({ streak,
            Linear({ 64, 0 }, { 76, 0 },
                { { 0, QColor(235, 240, 255, 0) }, { 0.5, QColor(235, 240, 255, 70) },
                    { 1, QColor(235, 240, 255, 0) } }),
            0, 0, true });
    }
    // The rim, light enough to show the tube against a dark panel.
    layers.push_back({ glass, Flat(QColor(150, 148, 156, 210)), std::max(3.0, 1.0 * pixel) });
    return layers;
}

// ---- PNG

QBrush Brush(const Fill& f)
{
    if (f.kind == Fill::Flat)
        return QBrush(f.color);
    QGradient g;
    if (f.kind == Fill::Linear)
        g = QLinearGradient(f.from, f.to);
    else
        g = QRadialGradient(f.from, f.radius);
    for (const Stop& s : f.stops)
        g.setColorAt(s.at, s.color);
    return QBrush(g);
}

void Paint(QPainter& p, const Layer& l)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (l.stroke > 0) {
        p.setPen(QPen(Brush(l.fill), l.stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(Brush(l.fill));
    }
    p.drawPath(l.path);
}

// A Gaussian blur of the premultiplied pixels, as SVG's feGaussianBlur in sRGB does.
void Blur(QImage& image, double sigma)
{
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
    double total = 0;
    for (int i = -reach; i <= reach; ++i)
        total += kernel[static_cast<std::size_t>(i + reach)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& k : kernel)
        k /= total;

    const int w = image.width(), h = image.height();
    std::vector<std::array<double, 4>> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](int count, int length, auto pixel) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j) {
                const QRgb c = *pixel(i, j);
                line[static_cast<std::size_t>(j)]
                    = { double(qRed(c)), double(qGreen(c)), double(qBlue(c)), double(qAlpha(c)) };
            }
            for (int j = 0; j < length; ++j) {
                std::array<double, 4> sum {};
                for (int k = -reach; k <= reach; ++k) {
                    if (j + k < 0 || j + k >= length)
                        continue; // transparent beyond the edge
                    for (std::size_t c = 0; c < 4; ++c)
                        sum[c] += kernel[static_cast<std::size_t>(k + reach)]
                            * line[static_cast<std::size_t>(j + k)][c];
                }
                auto channel = [&](std::size_t c) { return static_cast<int>(std::lround(sum[c])); };
                *pixel(i, j) = qRgba(channel(0), channel(1), channel(2), channel(3));
            }
        }
    };
    pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
}

QImage Png(int size)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    const QTransform scale = QTransform::fromScale(size / design, size / design);
    QPainter p(&icon);
    for (const Layer& l : Picture(size)) {
        p.save();
        if (l.insideGlass) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setClipPath(scale.map(Glass()));
        }
        if (l.blur > 0) {
            QImage light(size, size, QImage::Format_ARGB32_Premultiplied);
            light.fill(Qt::transparent);
            {
                QPainter lp(&light);
                lp.setTransform(scale);
                Paint(lp, l);
            }
            Blur(light, l.blur * size / design);
            p.drawImage(0, 0, light);
        } else {
            p.setTransform(scale);
            Paint(p, l);
        }
        p.restore();
    }
    p.end();
    return icon.convertToFormat(QImage::Format_ARGB32);
}

// ---- SVG

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string PathData(const QPainterPath& path)
{
    std::ostringstream d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            d << (i ? " M" : "M") << Number(e.x) << ' ' << Number(e.y);
        } else if (e.isLineTo()) {
            d << " L" << Number(e.x) << ' ' << Number(e.y);
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            d << " C" << Number(e.x) << ' ' << Number(e.y) << ' ' << Number(c2.x) << ' ' << Number(c2.y)
              << ' ' << Number(end.x) << ' ' << Number(end.y);
            i += 2;
        }
    }
    return d.str();
}

std::string Colour(QColor c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red(), c.green(), c.blue());
    return text;
}

std::string Opacity(const char* attribute, QColor c)
{
    return c.alpha() == 255 ? std::string() : std::string(" ") + attribute + "=\"" + Number(c.alphaF()) + '"';
}

std::string Svg()
{
    std::ostringstream defs, body;
    defs << "    <clipPath id=\"glass\"><path d=\"" << PathData(Glass()) << "\"/></clipPath>\n";
    int gradients = 0, blurs = 0;
    for (const Layer& l : Picture(static_cast<int>(design))) {
        std::string paint, opacity;
        if (l.fill.kind == Fill::Flat) {
            paint = Colour(l.fill.color);
            opacity = Opacity(l.stroke > 0 ? "stroke-opacity" : "fill-opacity", l.fill.color);
        } else {
            const std::string id = "paint" + std::to_string(gradients++);
            if (l.fill.kind == Fill::Linear)
                defs << "    <linearGradient id=\"" << id << "\" gradientUnits=\"userSpaceOnUse\" x1=\""
                     << Number(l.fill.from.x()) << "\" y1=\"" << Number(l.fill.from.y()) << "\" x2=\""
                     << Number(l.fill.to.x()) << "\" y2=\"" << Number(l.fill.to.y()) << "\">\n";
            else
                defs << "    <radialGradient id=\"" << id << "\" gradientUnits=\"userSpaceOnUse\" cx=\""
                     << Number(l.fill.from.x()) << "\" cy=\"" << Number(l.fill.from.y()) << "\" r=\""
                     << Number(l.fill.radius) << "\">\n";
            for (const Stop& s : l.fill.stops)
                defs << "      <stop offset=\"" << Number(s.at) << "\" stop-color=\"" << Colour(s.color)
                     << '"' << Opacity("stop-opacity", s.color) << "/>\n";
            defs << (l.fill.kind == Fill::Linear ? "    </linearGradient>\n" : "    </radialGradient>\n");
            paint = "url(#" + id + ")";
        }
        std::string filter;
        if (l.blur > 0) {
            const std::string id = "blur" + std::to_string(blurs++);
            defs << "    <filter id=\"" << id << "\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\""
                 << design << "\" height=\"" << design << "\" color-interpolation-filters=\"sRGB\">"
                 << "<feGaussianBlur stdDeviation=\"" << Number(l.blur) << "\"/></filter>\n";
            filter = " filter=\"url(#" + id + ")\"";
        }
        body << "  ";
        if (l.insideGlass)
            body << "<g clip-path=\"url(#glass)\">";
        body << "<path d=\"" << PathData(l.path) << '"';
        if (l.stroke > 0)
            body << " fill=\"none\" stroke=\"" << paint << '"' << opacity << " stroke-width=\""
                 << Number(l.stroke) << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
        else
            body << " fill=\"" << paint << '"' << opacity;
        body << filter << "/>";
        if (l.insideGlass)
            body << "</g>";
        body << '\n';
    }
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << design << "\" height=\"" << design
        << "\" viewBox=\"0 0 " << design << ' ' << design << "\">\n"
        << "  <defs>\n"
        << defs.str() << "  </defs>\n"
        << body.str() << "</svg>\n";
    return svg.str();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (int size : pngSizes) {
        const std::string path = folder + "/vantrope-" + std::to_string(size) + ".png";
        if (!Png(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::ofstream svg(folder + "/vantrope.svg", std::ios::binary | std::ios::trunc);
    svg << Svg();
    if (!svg.flush()) {
        std::fprintf(stderr, "make_icon: cannot write %s/vantrope.svg\n", folder.c_str());
        return 1;
    }
    return 0;
}
