#pragma once

// ReadingBar: the voltage probe's bar, painted for a reading at the poll's
// pace without the cost of drawing it afresh each time.
//
// A reading has to be on screen before the exchange goes on to wait for the
// device, so a new value is painted at once. QProgressBar::setValue() already
// repaints at once when the change shows; paintNow() repaints only a value that
// is not on screen yet, so that no reading is painted and flushed twice.
//
// Fusion draws the bar with antialiased rounded rectangles and lines; the
// raster engine hands such fills to Qt's thread pool and waits for them, and
// the strokes alone took most of the CPU time of a reading. Yet the bar has
// only one picture per fill width, and these differ only around the end of the
// fill. So the bar keeps three pictures the style painted (empty, filled all
// but the last pixel, and filled to the middle) and puts a value's picture
// together from them: the filled part, the end of the fill moved to where it
// belongs, the empty part. Near the ends of the groove, for a full bar, and for
// any other style, orientation or setting, the style paints the bar as usual.
//
// To assistive tools (screen readers, through Qt's accessibility layer) the bar
// is a progress bar whose value reads in volts, the probe's full reading even
// where it goes past the end of the bar.

#include <QPixmap>
#include <QProgressBar>
#include <optional>

class QStyleOptionProgressBar;

namespace quorvane::app {

class ReadingBar final : public QProgressBar {
    Q_OBJECT

public:
    explicit ReadingBar(QWidget* parent = nullptr);

    // Shows a probe reading (0 to 65535); any reading at or above the maximum
    // shows a full bar.
    void setReading(int reading);
    // The reading in volts as a person reads it, "1.93 V": the probe's input
    // divider makes 1024 steps 6.6 V.
    [[nodiscard]] QString voltageText() const;

    // Repaints at once, unless the bar as it is now has been painted whole.
    void paintNow();

    // How many times the style has drawn the bar, whole or as one of the pictures.
    [[nodiscard]] int paintsByStyle() const { return paintsByStyle_; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // What the three pictures were painted for.
    struct PictureKey {
        QSize size;
        qint64 paletteKey = 0;
        int colorGroup = 0;
        int state = 0;
        int minimum = 0;
        int maximum = 0;
        const void* style = nullptr;
        friend bool operator==(const PictureKey&, const PictureKey&) = default;
    };

    [[nodiscard]] bool canCompose() const;
    // Where the fill ends for `value`, as the style places it (x in the bar).
    [[nodiscard]] int fillEnd(const QStyleOptionProgressBar& option, int value) const;
    [[nodiscard]] static int halfFullValueOf(const QStyleOptionProgressBar& option);
    [[nodiscard]] QPixmap paintedByStyle(const QStyleOptionProgressBar& option, int value);
    void updatePictures(const QStyleOptionProgressBar& option);
    // Paints the current value from the pictures; false where they cannot give it.
    bool paintComposed(const QStyleOptionProgressBar& option);

    // The last reading, while the bar still shows it.
    [[nodiscard]] int reading() const;

    int reading_ = 0;
    std::optional<int> paintedValue_;
    std::optional<PictureKey> picturesFor_;
    QPixmap empty_;
    QPixmap nearlyFull_;
    QPixmap halfFull_;
    int paintsByStyle_ = 0;
};

} // namespace quorvane::app
