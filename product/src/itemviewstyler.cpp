/*
 * Holds the compiled parts of the item-view helpers: the focus-free paint, rounding and the
 * palette copy.
 */
#include "itemviewstyler.h"

#include <QPalette>
#include <QWidget>

#include <cmath>

namespace ostrel {

void NoFocusStyledDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem withoutFocus(option);
    // Only the focus flag is cleared, on a copy; selection and everything else paint as usual.
    withoutFocus.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, withoutFocus, index);
}

int RoundToInt(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}

void SetBaseColorFromWindow(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    widget->setPalette(palette);
}

}  // namespace ostrel
