#include "ProgramStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace teskaro {

namespace {

// An icon that stands for another and makes it only when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : make_(std::make_shared<std::function<QIcon()>>(std::move(make))) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    // Only the real icon can tell whether it is empty, so even this question makes it.
    bool isNull() override { return Icon().isNull(); }
    QString key() const override { return QStringLiteral("teskaro-deferred"); }
    // A copy shares the closure but has its own icon_: cloned before the first use, it makes the
    // icon again for itself.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon& Icon() {
        // The optional tells "not made yet" from "made but empty", so a null icon is kept too and
        // not asked for again.
        if (!icon_) icon_ = (*make_)();
        return *icon_;
    }

    std::shared_ptr<std::function<QIcon()>> make_;
    std::optional<QIcon> icon_;
};

}  // namespace

// QProxyStyle takes ownership of the style it is given.
ProgramStyle::ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

QIcon ProgramStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                 const QWidget* widget) const {
    if (standardIcon != SP_ToolBarHorizontalExtensionButton &&
        standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The option (the writing direction, for these pictures) may be gone by the time the icon is
    // drawn, and so may the style if the application is given another one meanwhile.
    std::optional<Qt::LayoutDirection> direction;
    if (option != nullptr) direction = option->direction;
    QPointer<QStyle> base(const_cast<QStyle*>(baseStyle()));
    return QIcon(new DeferredIconEngine([base, standardIcon, direction] {
        // The base is asked, not this style, whose override would answer with another deferred
        // icon.
        const QStyle* style = base ? base.data() : QApplication::style();
        if (!direction) return style->standardIcon(standardIcon);
        QStyleOption directed;
        directed.direction = *direction;
        return style->standardIcon(standardIcon, &directed);
    }));
}

}  // namespace teskaro
