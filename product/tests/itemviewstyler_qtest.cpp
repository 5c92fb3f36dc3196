// The item view styler: proportional columns, keys and context menu handed to the owner,
// items painted without a focus frame.
#include "ui/itemviewstyler.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// A tree that counts the keys it handles itself.
class CountingTree : public QTreeWidget {
public:
    // Counts only the key presses that reach the tree's own handler, so a test reads 0 when the
    // styler or its sink kept the key and 1 when the key was passed on.
    int keysSeen = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        ++keysSeen;
        QTreeWidget::keyPressEvent(event);
    }
};

// Records each call's name in order and returns answer from every one, so a test picks whether the
// sink consumes the event or lets the view have it.
class RecordingSink : public ostrel::IEventSink {
public:
    bool answer = false;
    QStringList calls;

    bool OnRefresh() override { return Record("refresh"); }
    bool OnAdd() override { return Record("add"); }
    bool OnRemove() override { return Record("remove"); }
    bool OnContextMenu(QContextMenuEvent*) override { return Record("menu"); }

private:
    bool Record(const char* what) {
        calls << QString::fromLatin1(what);
        return answer;
    }
};

// A two-column tree as a child of a plain container, so its width may be set freely (0 too).
struct Fixture {
    QWidget window;
    // Created with new and parented to window in the constructor, so window deletes it; the
    // fixture itself never deletes the tree.
    CountingTree* tree = new CountingTree;
    // Declared after window, so it is destroyed first, while the tree it was attached to still
    // exists.
    ostrel::ItemViewStyler<QTreeWidget> styler;

    explicit Fixture(ostrel::IEventSink* sink = nullptr) {
        tree->setParent(&window);
        tree->setColumnCount(2);
        // The widths the styler sets, not those of a stretched last section.
        tree->header()->setStretchLastSection(false);
        window.resize(800, 300);
        // Attached before the tree gets its 400-pixel geometry, so the styler sees that resize and
        // lays out the first widths from it.
        styler.Attach(tree, {60, 40}, sink);
        tree->setGeometry(0, 0, 400, 200);
        window.show();
    }
    QList<int> Widths() const { return {tree->columnWidth(0), tree->columnWidth(1)}; }
};

}  // namespace

class ItemViewStylerTest : public QObject {
    Q_OBJECT

private slots:
    void ColumnsKeepTheirProportions();
    void ViewOfZeroWidthKeepsTheLastProportions();
    void KeysGoToTheSink_data();
    void KeysGoToTheSink();
    void ContextMenuGoesToTheSink();
    void FocusFrameIsNotPainted();
    void RoundToIntRoundsHalvesUp_data();
    void RoundToIntRoundsHalvesUp();
    void BaseColourTakesTheWindowColour();
};

void ItemViewStylerTest::ColumnsKeepTheirProportions()
{
    Fixture f;
    // First layout: 60 and 40 percent of 400, the last column 2 pixels less per column.
    QCOMPARE(f.Widths(), (QList<int>{240, 156}));
    // The user widens the first column; the view grows: the user's proportions stay.
    f.tree->setColumnWidth(0, 300);
    f.tree->resize(600, 200);
    // Traced: 300 of the old 400 is 75 percent, so the first column gets 450 of 600; the last
    // column takes the remaining 25 percent, 150, less 2 per column, 146.
    QCOMPARE(f.Widths(), (QList<int>{450, 146}));
}

void ItemViewStylerTest::ViewOfZeroWidthKeepsTheLastProportions()
{
    Fixture f;
    f.tree->setColumnWidth(0, 100);  // 25 percent of 400
    // A width of 0 leaves no proportion to compute, so the 25/75 split from before must survive:
    // 25 percent of 800 is 200, and 75 percent is 600, less 4, giving 596.
    f.tree->resize(0, 200);
    f.tree->resize(800, 200);
    QCOMPARE(f.Widths(), (QList<int>{200, 596}));
}

void ItemViewStylerTest::KeysGoToTheSink_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("withSink");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("viewSeesKey");

    // With a sink, Insert, Delete and F5 become add, remove and refresh; a true answer keeps the
    // key from the view, a false one passes it on. Other keys, or no sink, reach the view with no
    // call.
    QTest::newRow("Insert consumed") << int(Qt::Key_Insert) << true << true << "add" << false;
    QTest::newRow("Insert passed on") << int(Qt::Key_Insert) << true << false << "add" << true;
    QTest::newRow("Delete consumed") << int(Qt::Key_Delete) << true << true << "remove" << false;
    QTest::newRow("F5 consumed") << int(Qt::Key_F5) << true << true << "refresh" << false;
    QTest::newRow("other key") << int(Qt::Key_A) << true << true << "" << true;
    QTest::newRow("Insert, no sink") << int(Qt::Key_Insert) << false << true << "" << true;
    QTest::newRow("Delete, no sink") << int(Qt::Key_Delete) << false << true << "" << true;
    QTest::newRow("F5, no sink") << int(Qt::Key_F5) << false << true << "" << true;
}

void ItemViewStylerTest::KeysGoToTheSink()
{
    QFETCH(int, key);
    QFETCH(bool, withSink);
    QFETCH(bool, answer);
    QFETCH(QString, call);
    QFETCH(bool, viewSeesKey);

    RecordingSink sink;
    sink.answer = answer;
    Fixture f(withSink ? &sink : nullptr);
    QTest::keyClick(f.tree, Qt::Key(key));
    // Without a sink nothing is attached, so calls stays empty and the expected call is "".
    QCOMPARE(sink.calls, call.isEmpty() ? QStringList() : QStringList{call});
    QCOMPARE(f.tree->keysSeen, viewSeesKey ? 1 : 0);
}

void ItemViewStylerTest::ContextMenuGoesToTheSink()
{
    RecordingSink sink;
    Fixture f(&sink);
    // A right click reaches the view's viewport first; the view gets what the viewport leaves.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10));
    // The sink answers false by default; only the call itself is checked here, not whether the
    // view also handles the menu.
    QApplication::sendEvent(f.tree->viewport(), &event);
    QCOMPARE(sink.calls, QStringList{"menu"});
}

void ItemViewStylerTest::FocusFrameIsNotPainted()
{
    QTreeWidget tree;
    // One named style paints every image, so both delegates draw alike whatever the platform's
    // default style is.
    const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Windows")));
    tree.setStyle(style.get());
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"item"}));
    const QModelIndex index = tree.model()->index(0, 0);

    auto paint = [&](const QStyledItemDelegate& delegate, QStyle::State state) {
        QImage image(120, 24, QImage::Format_ARGB32);
        // Filled first, so pixels a delegate leaves untouched compare equal between images.
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.initFrom(&tree);
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | QStyle::State_Active | state;
        option.widget = &tree;
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    };
    const QStyledItemDelegate standard;
    const ostrel::NoFocusStyledDelegate noFocus;
    // Checked unselected and selected, since a focus frame could be drawn differently over a
    // selection highlight.
    for (QStyle::State selected : {QStyle::State(QStyle::State_None), QStyle::State(QStyle::State_Selected)}) {
        const QImage plain = paint(standard, selected);
        // The standard delegate draws a focus frame here; the styler's draws the plain item.
        QVERIFY(paint(standard, selected | QStyle::State_HasFocus) != plain);
        QCOMPARE(paint(noFocus, selected | QStyle::State_HasFocus), plain);
    }
}

void ItemViewStylerTest::RoundToIntRoundsHalvesUp_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    // Halves round up, toward positive infinity, so -2.5 gives -2, not the -3 that rounding away
    // from zero would give.
    QTest::newRow("2.5") << 2.5 << 3;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.49") << 2.49 << 2;
    QTest::newRow("-2.51") << -2.51 << -3;
}

void ItemViewStylerTest::RoundToIntRoundsHalvesUp()
{
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(ostrel::RoundToInt(value), rounded);
}

void ItemViewStylerTest::BaseColourTakesTheWindowColour()
{
    QWidget widget;
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    palette.setColor(QPalette::Base, Qt::white);
    widget.setPalette(palette);
    // Base was set to white first, so an unchanged palette would fail the comparison below.
    ostrel::SetBaseColorFromWindow(&widget);
    QCOMPARE(widget.palette().color(QPalette::Base), QColor(10, 20, 30));
}

QTEST_MAIN(ItemViewStylerTest)
#include "itemviewstyler_qtest.moc"
