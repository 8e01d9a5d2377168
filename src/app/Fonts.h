// The two fonts the windows were designed in, taken as the nearest Linux faces at the same pixel
// size: "MS Sans Serif" 12 px and "Small Fonts" 9 px.
#pragma once

#include <QFont>

namespace teskaro {

inline constexpr int FormFontPixels = 12;
inline constexpr int SmallFontPixels = 9;

// "MS Sans Serif", 12 pixels: a narrow sans serif, so that every caption fits its control.
QFont FormFont();
// "Small Fonts", 9 pixels; fixed pitch where the design asks for it.
QFont SmallFont(bool fixedPitch);

}  // namespace teskaro
