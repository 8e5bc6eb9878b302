#include "reading_bar.h"

#include <QPaintEvent>

namespace quorvane::app {

ReadingBar::ReadingBar(QWidget* parent)
    : QProgressBar(parent) {}

void ReadingBar::paintNow() {
    if (paintedValue_ != value())
        repaint();
}

void ReadingBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    // Only a paint of the whole bar puts the value on screen; a partial one
    // (an exposed corner) leaves the rest as it was.
    if (event->rect().contains(rect()))
        paintedValue_ = value();
}

} // namespace quorvane::app
