#include "Fonts.h"

#include <QStringList>

namespace teskaro {

namespace {

QFont FontOf(const QStringList& families, int pixels, bool fixedPitch) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixels);
    if (fixedPitch) font.setFixedPitch(true);
    font.setStyleHint(fixedPitch ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

}  // namespace

// The condensed face is the one whose widths come near the designed captions ("DRIVE: " in
// 39 pixels, "About" beside its glyph in a 55-pixel button); the plain face stands in for it.
QFont FormFont() {
    return FontOf({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")},
                  FormFontPixels, false);
}

QFont SmallFont(bool fixedPitch) {
    if (fixedPitch) return FontOf({QStringLiteral("DejaVu Sans Mono")}, SmallFontPixels, true);
    return FontOf({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")},
                  SmallFontPixels, false);
}

}  // namespace teskaro
