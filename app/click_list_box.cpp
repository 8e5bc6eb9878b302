#include "app/click_list_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace quorvane::app {

namespace {

// Gives every item the list's fixed height; the width stays the style's.
class FixedHeightDelegate final : public QStyledItemDelegate {
public:
    FixedHeightDelegate(const ClickListBox& list, QObject* parent)
        : QStyledItemDelegate(parent)
        , list_(list) {}

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(list_.itemHeight());
        return size;
    }

private:
    const ClickListBox& list_;
};

} // namespace

ClickListBox::ClickListBox(QWidget* parent)
    : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new FixedHeightDelegate(*this, this));
}

int ClickListBox::selectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ClickListBox::setItemHeight(int pixels) {
    if (pixels == itemHeight_)
        return;
    itemHeight_ = pixels;
    doItemsLayout();
}

void ClickListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Only the left button clicks; the others must not move the selection
        // behind the handler's back either.
        event->accept();
        return;
    }
    leftPressed_ = true;
    if (indexAt(event->position().toPoint()).isValid()) {
        QListWidget::mousePressEvent(event);
    } else {
        // Below the items: keep the selection (the view would clear it), only
        // take the focus as any click does.
        setFocus(Qt::MouseFocusReason);
        event->accept();
    }
}

void ClickListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a click of its own.
    mousePressEvent(event);
}

void ClickListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !leftPressed_)
        return;
    leftPressed_ = false;
    if (viewport()->rect().contains(event->position().toPoint()))
        emit clicked();
}

QItemSelectionModel::SelectionFlags ClickListBox::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
    using Flags = QItemSelectionModel::SelectionFlags;
    const Flags command = QListWidget::selectionCommand(index, event);
    // With Ctrl held the view toggles the item under the click or the cursor,
    // which would leave nothing selected; choosing an item only ever selects it.
    if (!command.testAnyFlags(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return command;
    return index.isValid() ? Flags(QItemSelectionModel::ClearAndSelect)
                           : Flags(QItemSelectionModel::NoUpdate);
}

void ClickListBox::keyPressEvent(QKeyEvent* event) {
    const int before = selectedIndex();
    QListWidget::keyPressEvent(event);
    if (selectedIndex() != before)
        emit clicked();
}

} // namespace quorvane::app
