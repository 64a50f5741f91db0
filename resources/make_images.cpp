// Draws the program's five images. Run it after changing a drawing and commit the PNGs it
// writes:  cmake --build <dir> --target make_images && <dir>/bin/make_images resources
// Everything here is drawn from plain shapes, so the artwork is entirely our own.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>

namespace {

const QColor ACCENT(255, 84, 0);
const QColor DEEP(24, 40, 72);
const QColor PANEL(214, 226, 254);

// QImage's constructor leaves the pixels uninitialised, so the fill is what gives each drawing its
// transparent background.
QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A stylised spectrum: noise floor with one strong and two weak carriers.
QPainterPath spectrum_path(const QRectF& box) {
    QPainterPath path;
    const int points = 120;
    for (int i = 0; i <= points; ++i) {
        const double x = static_cast<double>(i) / points;
        // Fixed sines instead of random numbers, so every run draws the same noise floor, between
        // 0.09 and 0.15 of the box height.
        double level = 0.12 + 0.03 * std::sin(x * 71.0) * std::cos(x * 23.0);
        // Each carrier is a bell curve whose centre and width are fractions of the box width. At x
        // = 0.5 the strong one adds its full 0.72 and the weak ones practically nothing, so the
        // peak stays below 0.87 and inside the box.
        level += 0.72 * std::exp(-std::pow((x - 0.5) / 0.045, 2));
        level += 0.30 * std::exp(-std::pow((x - 0.22) / 0.03, 2));
        level += 0.22 * std::exp(-std::pow((x - 0.78) / 0.03, 2));
        // Image y grows downwards, so the level is subtracted from the bottom edge.
        const QPointF p(box.left() + x * box.width(), box.bottom() - level * box.height());
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

QImage draw_logo() {
    QImage image = blank(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DEEP);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    // Three lines each way at 78, 128 and 178 cut the 200-pixel square that starts at 28 into
    // quarters.
    for (int i = 1; i < 4; ++i) {
        p.drawLine(QPointF(28, 28 + i * 50), QPointF(228, 28 + i * 50));
        p.drawLine(QPointF(28 + i * 50, 28), QPointF(28 + i * 50, 228));
    }
    p.setPen(QPen(ACCENT, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The brush still holds DEEP from the tile, and drawPath would fill the open curve with it,
    // covering the grid.
    p.setBrush(Qt::NoBrush);
    p.drawPath(spectrum_path(QRectF(28, 40, 200, 180)));
    return image;
}

QImage draw_icon() {
    QImage image = blank(480, 120);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DEEP);
    p.drawRoundedRect(QRectF(4, 4, 112, 112), 20, 20);
    p.setPen(QPen(ACCENT, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(spectrum_path(QRectF(16, 20, 88, 84)));
    QFont font = p.font();
    // A size in pixels keeps the lettering in proportion to the image whatever the screen's DPI.
    font.setPixelSize(64);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(font);
    p.setPen(DEEP);
    p.drawText(QRectF(132, 0, 348, 120), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("SOLVANE"));
    return image;
}

QImage draw_crosshair() {
    QImage image = blank(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 18, 18);
    // The ring spans 14 to 50 on each axis. The arms start outside it, cross it and stop 10 short
    // of the centre, leaving a gap around the dot of radius 4.
    p.drawLine(QPointF(32, 4), QPointF(32, 22));
    p.drawLine(QPointF(32, 42), QPointF(32, 60));
    p.drawLine(QPointF(4, 32), QPointF(22, 32));
    p.drawLine(QPointF(42, 32), QPointF(60, 32));
    p.setPen(Qt::NoPen);
    p.setBrush(ACCENT);
    p.drawEllipse(QPointF(32, 32), 4, 4);
    return image;
}

QImage draw_zoom() {
    QImage image = blank(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 20, 20), 10, Qt::SolidLine, Qt::RoundCap));
    // The handle goes first so that the lens covers its rounded end: (40, 40) lies about 19.8 from
    // the lens centre, and the lens with its rim reaches 21.5.
    p.drawLine(QPointF(40, 40), QPointF(57, 57));
    p.setPen(QPen(QColor(20, 20, 20), 5));
    p.setBrush(QColor(200, 225, 255, 200));
    p.drawEllipse(QPointF(26, 26), 19, 19);
    p.setPen(QPen(DEEP, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17, 26), QPointF(35, 26));
    p.drawLine(QPointF(26, 17), QPointF(26, 35));
    return image;
}

QImage draw_folder() {
    QImage image = blank(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath back;
    back.moveTo(4, 14);
    back.lineTo(24, 14);
    back.lineTo(30, 20);
    back.lineTo(60, 20);
    back.lineTo(60, 54);
    back.lineTo(4, 54);
    back.closeSubpath();
    p.setPen(QPen(QColor(150, 100, 10), 2));
    p.setBrush(QColor(230, 170, 40));
    p.drawPath(back);
    // Painted over the back, with the same bottom corners. Its top edge at y = 28 leaves the tab
    // and a strip of the back showing.
    QPainterPath front;
    front.moveTo(4, 54);
    front.lineTo(10, 28);
    front.lineTo(63, 28);
    front.lineTo(60, 54);
    front.closeSubpath();
    p.setBrush(QColor(250, 200, 70));
    p.drawPath(front);
    return image;
}

} // namespace

// Draws all the images before saving the first one. A failed save ends the run with status 1 and
// leaves the files already written in place.
int main(int argc, char** argv) {
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    // The drawings need the application object above, since drawing text uses its fonts.
    const std::pair<const char*, QImage> images[] = {
        {"solvane_logo.png", draw_logo()},   {"solvane_icon.png", draw_icon()},
        {"crosshair.png", draw_crosshair()}, {"zoom-icon.png", draw_zoom()},
        {"folder.png", draw_folder()},
    };
    QTextStream out(stdout);
    for (const auto& [name, image] : images) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
        // save() takes the image format from the file name's suffix.
        if (!image.save(path)) {
            out << "could not write " << path << Qt::endl;
            return 1;
        }
        out << path << Qt::endl;
    }
    return 0;
}
