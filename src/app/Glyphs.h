// The pictures of the window: the three tool bar glyphs in grey (normal) and in colour (under the
// mouse), and the program's 32 x 32, 16-colour icon. Drawn here so that nothing but code is kept.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <array>

namespace teskaro {

enum class Glyph { OpenFolder = 0, ArrowIntoChip = 1, QuestionMark = 2 };
enum class GlyphTone { Grey, Colour };

inline constexpr int GlyphWidth = 16;
inline constexpr int GlyphHeight = 15;
inline constexpr int IconSide = 32;

// The sixteen colours of the classic palette; every opaque pixel of the icon is one of them.
extern const std::array<QRgb, 16> ClassicColours;

QImage DrawGlyph(Glyph glyph, GlyphTone tone);
// The grey glyph as the normal picture and the colour one as the hot (mouse-over) picture, drawn
// when first asked for.
QIcon ToolButtonIcon(Glyph glyph);
QImage DrawApplicationIcon();

}  // namespace teskaro
