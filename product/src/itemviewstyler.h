// The behaviour every list and tree view of the program shares: columns that keep their
// proportions when the view is resized, the Insert, Delete and F5 keys and the context menu
// handed to the owning window, and items painted without a focus frame.
#pragma once

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <cstddef>
#include <utility>
#include <vector>

class QWidget;

namespace ostrel {

// The window that wants a view's keys and context menu. Each operation returns true when it
// has consumed the event.
struct IEventSink {
    virtual bool OnRefresh() = 0;                              // F5
    virtual bool OnAdd() = 0;                                  // Insert
    virtual bool OnRemove() = 0;                               // Delete
    virtual bool OnContextMenu(QContextMenuEvent* event) = 0;  // context menu request

protected:
    ~IEventSink() = default;
};

// Paints items like the standard delegate, but never with a focus frame.
class NoFocusStyledDelegate : public QStyledItemDelegate {
public:
    explicit NoFocusStyledDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The nearest int, halves rounded up: 2.5 gives 3, -2.5 gives -2.
int RoundToInt(double value);

// Gives the widget the window colour as its base colour, so a read-only text or list shows
// the dialog's background.
void SetBaseColorFromWindow(QWidget* widget);

// The companion of one view (QTableView or QTreeWidget), kept as a member of the window that
// owns the view and attached once the view exists.
template <class View>
class ItemViewStyler : public QObject {
public:
    ItemViewStyler() = default;
    ItemViewStyler(const ItemViewStyler&) = delete;
    ItemViewStyler& operator=(const ItemViewStyler&) = delete;
    ~ItemViewStyler() override = default;

    // percents: each column's share of the view's width, in column order.
    void Attach(View* view, std::vector<int> percents, IEventSink* sink) {
        view_ = view;
        percents_ = std::move(percents);
        sink_ = sink;
        view_->setItemDelegate(new NoFocusStyledDelegate(this));
        view_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (view_ == nullptr || watched != view_) return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            return OnKey(static_cast<QKeyEvent*>(event)->key());
        case QEvent::ContextMenu:
            return sink_ != nullptr && sink_->OnContextMenu(static_cast<QContextMenuEvent*>(event));
        case QEvent::Resize:
            OnResize(*static_cast<QResizeEvent*>(event));
            return false;
        default:
            return false;
        }
    }

private:
    bool OnKey(int key) {
        if (sink_ == nullptr) return false;
        switch (key) {
        case Qt::Key_Insert: return sink_->OnAdd();
        case Qt::Key_Delete: return sink_->OnRemove();
        case Qt::Key_F5: return sink_->OnRefresh();
        default: return false;
        }
    }

    void OnResize(const QResizeEvent& event) {
        const std::size_t n = percents_.size();
        const int oldWidth = event.oldSize().width();
        // After the first layout the columns keep the proportions they have now (the user may
        // have dragged their borders). A view that was 0 wide has no proportions of its own:
        // it keeps those of its last layout.
        if (layoutDone_ && n != 0 && oldWidth > 0) {
            int sum = 0;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                percents_[i] = RoundToInt(view_->columnWidth(static_cast<int>(i)) * 100.0 / oldWidth);
                sum += percents_[i];
            }
            percents_[n - 1] = 100 - sum;
        }
        const int width = event.size().width();
        for (std::size_t i = 0; i < n; ++i) {
            int column = RoundToInt(percents_[i] * width / 100.0);
            if (i + 1 == n) column -= 2 * static_cast<int>(n);  // 2 pixels for each column
            view_->setColumnWidth(static_cast<int>(i), column < 0 ? 0 : column);
        }
        layoutDone_ = true;
    }

    View* view_ = nullptr;
    std::vector<int> percents_;
    bool layoutDone_ = false;
    IEventSink* sink_ = nullptr;
};

}  // namespace ostrel
