// ClickListBox's click: once for every left click anywhere in the list (the
// empty area below the items included), once for every key that moves the
// selection, never twice for one click; the selection as the handlers read it.

#include "app/click_list_box.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

using quorvane::app::ClickListBox;

namespace {

constexpr int ItemHeight = 15;
constexpr int BelowTheItems = -1; // a "row" for clicks in the empty area

using Gesture = std::function<void(ClickListBox&)>;

// The point in the middle of `row`, or in the empty area below the last item.
QPoint pointOf(const ClickListBox& list, int row) {
    if (row == BelowTheItems) {
        const QRect last = list.visualItemRect(list.item(list.count() - 1));
        return {list.viewport()->width() / 2, last.bottom() + 4};
    }
    return list.visualItemRect(list.item(row)).center();
}

Gesture leftClick(int row) {
    return [row](ClickListBox& list) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, pointOf(list, row));
    };
}

Gesture ctrlClick(int row) {
    return [row](ClickListBox& list) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(list, row));
    };
}

Gesture ctrlKey(Qt::Key key) {
    return [key](ClickListBox& list) { QTest::keyClick(&list, key, Qt::ControlModifier); };
}

Gesture keys(QList<Qt::Key> sequence) {
    return [sequence](ClickListBox& list) {
        for (const Qt::Key key : sequence)
            QTest::keyClick(&list, key);
    };
}

} // namespace

Q_DECLARE_METATYPE(Gesture)

class TstClickListBox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void itemsHaveTheFixedHeight();
    void click_data();
    void click();
    void nothingSelectedIsMinusOne();

private:
    std::unique_ptr<QWidget> window_;
    ClickListBox* list_ = nullptr;
};

void TstClickListBox::init() {
    window_ = std::make_unique<QWidget>();
    window_->resize(200, 200);
    list_ = new ClickListBox(window_.get());
    list_->setGeometry(8, 8, 81, 128);
    list_->setItemHeight(ItemHeight);
    list_->addItems({"N/A", "0.1 sec", "0.25 sec", "0.5 sec", "1 sec", "2 sec", "5 sec", "10 sec"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TstClickListBox::cleanup() {
    window_.reset();
    list_ = nullptr;
}

void TstClickListBox::itemsHaveTheFixedHeight() {
    for (int row = 0; row < list_->count(); ++row) {
        const QRect rect = list_->visualItemRect(list_->item(row));
        QCOMPARE(rect.height(), ItemHeight);
        QCOMPARE(rect.top(), row * ItemHeight);
    }
    // Eight items fit without scrolling.
    QVERIFY(!list_->verticalScrollBar()->isVisible());
}

void TstClickListBox::click_data() {
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("selectedAfter");

    QTest::newRow("item, none selected") << -1 << leftClick(2) << 1 << 2;
    QTest::newRow("the selected item again") << 2 << leftClick(2) << 1 << 2;
    QTest::newRow("another item") << 2 << leftClick(5) << 1 << 5;
    QTest::newRow("empty area, none selected") << -1 << leftClick(BelowTheItems) << 1 << -1;
    QTest::newRow("empty area keeps the selection") << 3 << leftClick(BelowTheItems) << 1 << 3;
    QTest::newRow("double click is two clicks") << -1 << Gesture([](ClickListBox& list) {
        // As the window system delivers it: the second press comes as a
        // double-click event.
        const QPoint point = pointOf(list, 4);
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, point);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, point);
    }) << 2 << 4;
    QTest::newRow("right button neither clicks nor selects")
        << 1 << Gesture([](ClickListBox& list) {
               QTest::mouseClick(list.viewport(), Qt::RightButton, {}, pointOf(list, 6));
           })
        << 0 << 1;
    QTest::newRow("released outside the list is no click") << -1 << Gesture([](ClickListBox& list) {
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, pointOf(list, 3));
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {},
                            QPoint(list.viewport()->width() + 40, 60));
    }) << 0 << 3;
    QTest::newRow("key down, none selected") << -1 << keys({Qt::Key_Down}) << 1 << 1;
    QTest::newRow("key down from an item") << 2 << keys({Qt::Key_Down}) << 1 << 3;
    QTest::newRow("three keys, three clicks")
        << 2 << keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) << 3 << 3;
    QTest::newRow("key end") << 0 << keys({Qt::Key_End}) << 1 << 7;
    QTest::newRow("key up on the first item") << 0 << keys({Qt::Key_Up}) << 0 << 0;
    QTest::newRow("key down at the last item") << 7 << keys({Qt::Key_Down}) << 0 << 7;
    QTest::newRow("letter key that does not move") << 4 << keys({Qt::Key_Z}) << 0 << 4;
    // Ctrl would toggle the item in a plain list view; here a chosen item stays.
    QTest::newRow("ctrl+click on the selected item") << 2 << ctrlClick(2) << 1 << 2;
    QTest::newRow("ctrl+click on another item") << 2 << ctrlClick(5) << 1 << 5;
    QTest::newRow("ctrl+click, none selected") << -1 << ctrlClick(0) << 1 << 0;
    QTest::newRow("ctrl+click on the empty area") << 3 << ctrlClick(BelowTheItems) << 1 << 3;
    QTest::newRow("ctrl+space on the selected item") << 6 << ctrlKey(Qt::Key_Space) << 0 << 6;
    QTest::newRow("ctrl+down moves the selection as down does")
        << 1 << ctrlKey(Qt::Key_Down) << 1 << 2;
}

void TstClickListBox::click() {
    QFETCH(int, selectedBefore);
    QFETCH(Gesture, gesture);
    QFETCH(int, clicks);
    QFETCH(int, selectedAfter);

    list_->setFocus();
    if (selectedBefore >= 0)
        list_->setCurrentRow(selectedBefore);
    QCOMPARE(list_->selectedIndex(), selectedBefore);

    QSignalSpy clicked(list_, &ClickListBox::clicked);
    gesture(*list_);
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(list_->selectedIndex(), selectedAfter);
}

void TstClickListBox::nothingSelectedIsMinusOne() {
    QCOMPARE(list_->selectedIndex(), -1);
    list_->setCurrentRow(6);
    QCOMPARE(list_->selectedIndex(), 6);
    list_->clearSelection();
    QCOMPARE(list_->selectedIndex(), -1);
}

QTEST_MAIN(TstClickListBox)
#include "tst_click_list_box.moc"
