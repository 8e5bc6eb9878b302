#pragma once

// ClickListBox: a list box whose "click" is the one the window's handlers
// expect. clicked() fires once for every left-button click anywhere in the list,
// on an item or on the empty area below the items (where the selection stays as
// it was, possibly none), and once for every key press that moves the
// selection. A press that selects an item and the click it belongs to fire
// once, not twice. Other mouse buttons neither click nor select. A chosen item
// stays chosen: Ctrl+click and Ctrl+Space never take the selection back, since
// the handlers read "nothing selected" as a choice of its own. Items all have
// the same height, itemHeight pixels.

#include <QListWidget>

class QStyledItemDelegate;

namespace quorvane::app {

class ClickListBox final : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ itemHeight WRITE setItemHeight)

public:
    explicit ClickListBox(QWidget* parent = nullptr);

    // The selected row, or -1 when no item is selected.
    [[nodiscard]] int selectedIndex() const;

    [[nodiscard]] int itemHeight() const { return itemHeight_; }
    void setItemHeight(int pixels);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    [[nodiscard]] QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex& index, const QEvent* event) const override;

private:
    int itemHeight_ = 15;
    bool leftPressed_ = false;
};

} // namespace quorvane::app
