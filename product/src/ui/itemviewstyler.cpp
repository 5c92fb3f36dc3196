/*
 * Helpers shared by the item views and their windows: a delegate that paints without a focus
 * frame, rounding, palette and sizing functions. The sizing functions measure the screen's
 * available width less 16 pixels for the frame and only ever widen a window, never narrow it.
 */
#include "ui/itemviewstyler.h"

#include "core/ostrelutils.h"
#include "core/questions.h"

#include <QAbstractItemView>
#include <QLayout>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ostrel {

void NoFocusStyledDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem withoutFocus(option);
    // The copy loses the focus flag, so the style draws no frame and the caller's option stays
    // untouched.
    withoutFocus.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, withoutFocus, index);
}

int RoundToInt(double value)
{
    // Adding 0.5 before flooring gives -2.5 → floor(-2.0) = -2 and 2.5 → 3.
    return static_cast<int>(std::floor(value + 0.5));
}

void SetBaseColorFromWindow(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    widget->setPalette(palette);
}

int AvailableScreenWidth(const QWidget* window)
{
    const QRect screen = utils::AvailableScreen(window);
    // The window manager's frame takes a little of it.
    return screen.isEmpty() ? 0 : screen.width() - 16;
}

int WidthForView(QWidget* window, QAbstractItemView* view, int viewWidth)
{
    // Polish and layout first, so the window and view widths are current. Example: window 500,
    // view 460, around 40; viewWidth 600 with a 16-pixel scroll bar gives 656.
    window->ensurePolished();
    if (window->layout() != nullptr)
        window->layout()->activate();
    const int around = window->width() - view->width();
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    int width = viewWidth + around + scrollBar;
    const int screen = AvailableScreenWidth(window);
    if (screen > 0)
        width = std::min(width, screen);
    return std::max(width, window->width());
}

void WidenForView(QWidget* window, QAbstractItemView* view, int viewWidth)
{
    const int width = WidthForView(window, view, viewWidth);
    if (width <= window->width())
        return;
    // Raised first, or resize would clamp to the old maximum.
    if (window->maximumWidth() < width)
        window->setMaximumWidth(width);
    window->resize(width, window->height());
}

void WidenForTitle(QWidget* window) {
    int width = utils::TitleWidth(window, window->windowTitle());
    const int screen = AvailableScreenWidth(window);
    if (screen > 0) width = std::min(width, screen);
    // Unlike WidenForView, stays within the existing maximum width.
    if (width > window->width()) window->resize(std::min(width, window->maximumWidth()), window->height());
}

}  // namespace ostrel
