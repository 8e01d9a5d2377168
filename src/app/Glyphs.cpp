#include "Glyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <array>
#include <string_view>

namespace teskaro {

const std::array<QRgb, 16> ClassicColours = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

namespace {

enum Classic {
    Black = 0,
    Maroon = 1,
    Olive = 3,
    Navy = 4,
    Teal = 6,
    Silver = 7,
    Gray = 8,
    Red = 9,
    Yellow = 11,
    Blue = 12,
    Aqua = 14,
    White = 15
};

QColor C(Classic index) {
    return QColor::fromRgb(ClassicColours[index]);
}

QImage BlankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Crisp pixels: every edge falls on whole pixels, as in a hand-drawn bitmap.
void PreparePainter(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
}

void DrawOpenFolder(QPainter& p) {
    p.setPen(C(Black));
    p.setBrush(C(Olive));
    p.drawPolygon(QPolygon(
        {QPoint(1, 2), QPoint(5, 2), QPoint(6, 3), QPoint(12, 3), QPoint(12, 12), QPoint(1, 12)}));
    p.setPen(C(White));
    p.drawLine(2, 4, 11, 4);
    p.setPen(C(Black));
    p.setBrush(C(Yellow));
    p.drawPolygon(QPolygon({QPoint(1, 13), QPoint(4, 7), QPoint(15, 7), QPoint(12, 13)}));
}

void DrawArrowIntoChip(QPainter& p) {
    // The chip, with its legs.
    p.setPen(C(Gray));
    for (int x = 3; x <= 12; x += 3) p.drawLine(x, 13, x, 14);
    p.setPen(C(Black));
    p.setBrush(C(Navy));
    p.drawRect(1, 9, 13, 4);
    p.setPen(C(Aqua));
    p.drawPoint(3, 11);
    // The arrow going into it.
    p.setPen(C(Maroon));
    p.setBrush(C(Red));
    p.drawPolygon(QPolygon({QPoint(6, 0), QPoint(9, 0), QPoint(9, 3), QPoint(12, 3), QPoint(8, 8),
                            QPoint(7, 8), QPoint(3, 3), QPoint(6, 3)}));
}

// The question mark of a bold 15-pixel sans face drawn without smoothing, as pixels: one row of
// the glyph per line, '#' for a pixel drawn. Kept as pixels so that the tool bar needs no font:
// loading one costs the window's start-up, and a face that differs on another machine would
// change the picture.
constexpr std::array<std::string_view, 13> QuestionMarkRows = {
    "................",  //
    "................",  //
    ".....#####......",  //
    "....#....##.....",  //
    ".........##.....",  //
    "........###.....",  //
    ".......###......",  //
    "......###.......",  //
    "......##........",  //
    "................",  //
    "......##........",  //
    "......##........",  //
    "......##........",  //
};

void DrawShape(QPainter& p, QPoint at) {
    for (int y = 0; y < static_cast<int>(QuestionMarkRows.size()); ++y)
        for (int x = 0; x < static_cast<int>(QuestionMarkRows[y].size()); ++x)
            if (QuestionMarkRows[y][x] == '#') p.drawPoint(at + QPoint(x, y));
}

void DrawQuestionMark(QPainter& p) {
    // Its shadow first, a pixel down and to the right.
    p.setPen(C(Navy));
    DrawShape(p, QPoint(1, 1));
    p.setPen(C(Blue));
    DrawShape(p, QPoint(0, 0));
}

// The grey picture keeps the shapes and their light and dark, and drops the hue.
QImage ToGrey(const QImage& colour) {
    QImage grey = colour;
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = grey.pixel(x, y);
            if (qAlpha(pixel) == 0) continue;
            const int level = 64 + qGray(pixel) * 5 / 8;
            grey.setPixel(x, y, qRgba(level, level, level, qAlpha(pixel)));
        }
    }
    return grey;
}

}  // namespace

QImage DrawGlyph(Glyph glyph, GlyphTone tone) {
    QImage image = BlankImage(GlyphWidth, GlyphHeight);
    {
        QPainter painter(&image);
        PreparePainter(painter);
        switch (glyph) {
            case Glyph::OpenFolder:
                DrawOpenFolder(painter);
                break;
            case Glyph::ArrowIntoChip:
                DrawArrowIntoChip(painter);
                break;
            case Glyph::QuestionMark:
                DrawQuestionMark(painter);
                break;
        }
    }
    return tone == GlyphTone::Colour ? image : ToGrey(image);
}

namespace {

// A tool bar picture drawn the first time it is asked for, when its button is first painted,
// rather than while the window is being built: what the picture looks like and how each mode
// is made (disabled from the normal one) stays the plain icon's, which it hands every call to.
class GlyphIconEngine : public QIconEngine {
public:
    explicit GlyphIconEngine(Glyph glyph) : glyph_(glyph) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Drawn().pixmap(size, 1.0, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Drawn().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Drawn().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new GlyphIconEngine(*this); }

private:
    const QIcon& Drawn() {
        if (drawn_.isNull()) {
            drawn_.addPixmap(QPixmap::fromImage(DrawGlyph(glyph_, GlyphTone::Grey)), QIcon::Normal);
            drawn_.addPixmap(QPixmap::fromImage(DrawGlyph(glyph_, GlyphTone::Colour)),
                             QIcon::Active);
        }
        return drawn_;
    }

    Glyph glyph_;
    QIcon drawn_;
};

}  // namespace

QIcon ToolButtonIcon(Glyph glyph) {
    return QIcon(new GlyphIconEngine(glyph));
}

QImage DrawApplicationIcon() {
    QImage image = BlankImage(IconSide, IconSide);
    QPainter p(&image);
    PreparePainter(p);
    // A disc ...
    p.setPen(C(Black));
    p.setBrush(C(Silver));
    p.drawEllipse(QPoint(14, 14), 13, 13);
    p.setPen(C(Aqua));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(5, 5, 19, 19), 30 * 16, 60 * 16);
    p.setPen(C(White));
    p.drawArc(QRect(8, 8, 13, 13), 200 * 16, 60 * 16);
    p.setPen(C(Gray));
    p.setBrush(C(White));
    p.drawEllipse(QPoint(14, 14), 4, 4);
    p.setPen(C(Black));
    p.setBrush(C(Black));
    p.drawEllipse(QPoint(14, 14), 1, 1);
    // ... and the drive's chip taking new firmware.
    p.setPen(C(Gray));
    for (int x = 19; x <= 29; x += 2) p.drawLine(x, 30, x, 31);
    p.setPen(C(Black));
    p.setBrush(C(Navy));
    p.drawRect(17, 24, 14, 5);
    p.setPen(C(Teal));
    p.drawPoint(19, 27);
    p.setPen(C(Maroon));
    p.setBrush(C(Red));
    p.drawPolygon(QPolygon({QPoint(22, 12), QPoint(26, 12), QPoint(26, 17), QPoint(29, 17),
                            QPoint(24, 22), QPoint(19, 17), QPoint(22, 17)}));
    return image;
}

}  // namespace teskaro
