#pragma once

// ReadingBar: the voltage probe's bar. A reading has to be on screen before the
// exchange goes on to wait for the device, so a new value is painted at once.
// QProgressBar::setValue() already repaints at once when the change shows in
// the bar (and not at all when it does not); repainting after it regardless
// painted and flushed the bar to the display a second time for every reading,
// with another round trip to the X server. paintNow() paints only a value that
// is not on screen yet.

#include <QProgressBar>
#include <optional>

namespace quorvane::app {

class ReadingBar final : public QProgressBar {
    Q_OBJECT

public:
    explicit ReadingBar(QWidget* parent = nullptr);

    // Repaints at once, unless the bar as it is now has been painted whole.
    void paintNow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> paintedValue_;
};

} // namespace quorvane::app
