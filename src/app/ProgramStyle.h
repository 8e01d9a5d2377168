// The program's look: Qt's Windows style, with one difference nobody sees. The menu bar's
// overflow button asks the style for its picture when the menu bar is made; the Windows style
// reads that picture from PNG files, and Qt's first image read loads every image format plugin
// it can find (and libjpeg with them). The button only appears when the menus do not fit, which
// they always do in this window, so its picture is read the first time something draws it.
#pragma once

#include <QProxyStyle>

namespace teskaro {

class ProgramStyle : public QProxyStyle {
public:
    ProgramStyle();

    [[nodiscard]] QIcon standardIcon(StandardPixmap standardIcon,
                                     const QStyleOption* option = nullptr,
                                     const QWidget* widget = nullptr) const override;
};

}  // namespace teskaro
