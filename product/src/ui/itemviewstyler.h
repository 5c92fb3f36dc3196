// The behaviour every list and tree view of the program shares: columns that keep their
// proportions when the view is resized, the Insert, Delete and F5 keys and the context menu
// handed to the owning window, and items painted without a focus frame.
#pragma once

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QObject>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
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

// The width of the window's screen that windows may take (without the desktop's panels).
int AvailableScreenWidth(const QWidget* window);
// The window's width at which the view in it is viewWidth wide, with room for a vertical scroll
// bar; never less than the window's width, never more than its screen's.
int WidthForView(QWidget* window, QAbstractItemView* view, int viewWidth);
// Widens the window so that the view in it is viewWidth wide, with room for a vertical scroll
// bar; never narrower than it is, never wider than its screen.
void WidenForView(QWidget* window, QAbstractItemView* view, int viewWidth);

// Widens a small window whose title the window manager would cut at its present width (the
// title in a bold font, and room for the frame's icon and buttons), within its screen.
void WidenForTitle(QWidget* window);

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
        m_view = view;
        m_percents = std::move(percents);
        m_sink = sink;
        m_view->setItemDelegate(new NoFocusStyledDelegate(this));
        m_view->installEventFilter(this);
    }

    // Keeps every column at least as wide as its header's text and, where fitContents says so,
    // as its widest item, so that neither is cut: a column's share gives way to its texts, and the
    // view scrolls sideways when they do not fit together. Call after Attach.
    void KeepTextsWhole(std::vector<bool> fitContents) {
        m_fitContents = std::move(fitContents);
        m_keepTexts = true;
        if (m_view != nullptr) m_view->viewport()->installEventFilter(this);
        Refit();
    }

    // New shares of the view's width, in column order; the columns are laid out anew.
    void SetPercents(std::vector<int> percents) {
        m_percents = std::move(percents);
        Refit();
    }

    // Lays the columns out anew for the view's present width and contents (after rows changed).
    void Refit() {
        if (m_view != nullptr && layoutDone) Apply(m_view->viewport()->width());
    }

    // The narrowest view that holds every column's texts: the columns that need more than
    // their share take it from the others.
    int CompactWidth() const {
        int width = 2 * static_cast<int>(m_percents.size());
        for (int m : MinimumWidths()) width += m;
        return width;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Kept texts follow the inside of the view, which a scroll bar that comes or goes changes.
        if (m_view != nullptr && m_keepTexts && watched == m_view->viewport() && event->type() == QEvent::Resize) {
            Refit();
            return false;
        }
        if (m_view == nullptr || watched != m_view) return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            return OnKey(static_cast<QKeyEvent*>(event)->key());
        case QEvent::ContextMenu:
            return m_sink != nullptr && m_sink->OnContextMenu(static_cast<QContextMenuEvent*>(event));
        case QEvent::Resize:
            OnResize(*static_cast<QResizeEvent*>(event));
            return false;
        default:
            return false;
        }
    }

private:
    bool OnKey(int key) {
        if (m_sink == nullptr) return false;
        switch (key) {
        case Qt::Key_Insert: return m_sink->OnAdd();
        case Qt::Key_Delete: return m_sink->OnRemove();
        case Qt::Key_F5: return m_sink->OnRefresh();
        default: return false;
        }
    }

    void OnResize(const QResizeEvent& event) {
        const std::size_t n = m_percents.size();
        const int oldWidth = event.oldSize().width();
        // After the first layout the columns keep the proportions they have now (the user may
        // have dragged their borders). A view that was 0 wide has no proportions of its own:
        // it keeps those of its last layout.
        // Kept texts: only widths the user changed make new proportions (those the texts forced
        // do not).
        if (layoutDone && n != 0 && oldWidth > 0 && (!m_keepTexts || UserChangedWidths())) {
            int sum = 0;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                m_percents[i] = RoundToInt(m_view->columnWidth(static_cast<int>(i)) * 100.0 / oldWidth);
                sum += m_percents[i];
            }
            m_percents[n - 1] = 100 - sum;
        }
        int width = event.size().width();
        if (m_keepTexts) {
            // The columns share the view's inside: without its frame and a vertical scroll bar.
            width -= 2 * m_view->frameWidth();
            const QScrollBar* bar = m_view->verticalScrollBar();
            if (bar != nullptr && bar->isVisible()) width -= bar->width();
        }
        Apply(width);
        layoutDone = true;
    }

    void Apply(int width) {
        const std::size_t n = m_percents.size();
        const std::vector<int> minimum = MinimumWidths();
        // Columns whose share is narrower than their texts get the texts' width; the others
        // share what is left in their proportions.
        std::vector<bool> fixed(n, false);
        std::vector<int> columns(n, 0);
        for (bool changed = true; changed;) {
            changed = false;
            int left = width - 2 * static_cast<int>(n);  // 2 pixels for each column
            int shares = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (fixed[i])
                    left -= minimum[i];
                else
                    shares += m_percents[i];
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (fixed[i]) {
                    columns[i] = minimum[i];
                    continue;
                }
                // Without texts kept whole these are the plain shares of the width.
                columns[i] = m_keepTexts
                                 ? (shares > 0 ? RoundToInt(m_percents[i] * static_cast<double>(left) / shares) : 0)
                                 : RoundToInt(m_percents[i] * width / 100.0) -
                                       (i + 1 == n ? 2 * static_cast<int>(n) : 0);
                if (columns[i] < minimum[i]) {
                    fixed[i] = true;
                    changed = true;
                }
            }
        }
        m_applied.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            m_applied[i] = std::max(columns[i] < 0 ? 0 : columns[i], minimum[i]);
            m_view->setColumnWidth(static_cast<int>(i), m_applied[i]);
        }
    }

    bool UserChangedWidths() const {
        for (std::size_t i = 0; i < m_applied.size(); ++i)
            if (m_view->columnWidth(static_cast<int>(i)) != m_applied[i]) return true;
        return false;
    }

    // Each column's narrowest width that holds its texts; zero where texts are not kept whole.
    std::vector<int> MinimumWidths() const {
        std::vector<int> widths(m_percents.size(), 0);
        if (!m_keepTexts || m_view == nullptr) return widths;
        const QHeaderView* header = HeaderOf(m_view);
        const QAbstractItemView* items = m_view;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const int column = static_cast<int>(i);
            widths[i] = header != nullptr && !header->isHidden() ? std::max(0, header->sectionSizeHint(column)) : 0;
            if (i < m_fitContents.size() && m_fitContents[i])
                widths[i] = std::max(widths[i], items->sizeHintForColumn(column));
        }
        return widths;
    }

    static const QHeaderView* HeaderOf(const QTreeView* view) { return view->header(); }
    static const QHeaderView* HeaderOf(const QTableView* view) { return view->horizontalHeader(); }

    View* m_view = nullptr;
    std::vector<int> m_percents;
    std::vector<bool> m_fitContents;
    std::vector<int> m_applied;
    bool m_keepTexts = false;
    bool layoutDone = false;
    IEventSink* m_sink = nullptr;
};

}  // namespace ostrel
