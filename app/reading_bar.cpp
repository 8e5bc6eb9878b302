#include "app/reading_bar.h"

#include "device/protocol.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

namespace quorvane::app {

namespace {

// Columns around the end of the fill that differ from one fill width to the
// next: the clipped outline and the inner highlight's rounded end before it,
// the two shadow lines after it.
constexpr int EndBefore = 4;
constexpr int EndAfter = 3;
// Columns at either end of the groove that its rounded corners shape.
constexpr int GrooveEnd = 4;

// The bar as assistive tools see it. Qt's own progress bar reads its value as
// a percentage of the bar, which says nothing about the voltage.
class AccessibleReadingBar final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleReadingBar(ReadingBar& bar)
        : QAccessibleWidget(&bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return bar().voltageText();
        return QAccessibleWidget::text(type);
    }

    // The value interface: read only, in the bar's own steps.
    [[nodiscard]] QVariant currentValue() const override { return bar().value(); }
    void setCurrentValue(const QVariant& /*value*/) override {}
    [[nodiscard]] QVariant maximumValue() const override { return bar().maximum(); }
    [[nodiscard]] QVariant minimumValue() const override { return bar().minimum(); }
    [[nodiscard]] QVariant minimumStepSize() const override { return 0; }

private:
    [[nodiscard]] const ReadingBar& bar() const { return *static_cast<ReadingBar*>(widget()); }
};

QAccessibleInterface* accessibleReadingBar(const QString& className, QObject* object) {
    if (className != QLatin1String(ReadingBar::staticMetaObject.className()))
        return nullptr;
    auto* bar = qobject_cast<ReadingBar*>(object);
    return bar != nullptr ? new AccessibleReadingBar(*bar) : nullptr; // owned by QAccessible
}

} // namespace

ReadingBar::ReadingBar(QWidget* parent)
    : QProgressBar(parent) {
    // Every paint covers the whole bar, background included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Before the first bar is asked for its interface; once for the program.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleReadingBar);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void ReadingBar::setReading(int reading) {
    reading_ = reading;
    // QProgressBar ignores a value outside its range and keeps the old one.
    setValue(std::clamp(reading, minimum(), maximum()));
}

int ReadingBar::reading() const {
    // A value set on the bar itself, not as a reading, is the reading.
    return std::clamp(reading_, minimum(), maximum()) == value() ? reading_ : value();
}

QString ReadingBar::voltageText() const {
    return QStringLiteral("%1 V").arg(
        QLocale().toString(reading() * device::protocol::ProbeVoltsPerStep, 'f', 2));
}

void ReadingBar::paintNow() {
    if (paintedValue_ != value())
        repaint();
}

void ReadingBar::paintEvent(QPaintEvent* event) {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    if (!canCompose() || !paintComposed(option)) {
        QPainter painter(this);
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        painter.end();
        QProgressBar::paintEvent(event);
        ++paintsByStyle_;
    }
    // Only a paint of the whole bar puts the value on screen; a partial one
    // (an exposed corner) leaves the rest as it was.
    if (event->rect().contains(rect()))
        paintedValue_ = value();
}

bool ReadingBar::canCompose() const {
    return style()->name() == QLatin1String("fusion") && orientation() == Qt::Horizontal &&
           !invertedAppearance() && layoutDirection() == Qt::LeftToRight && !isTextVisible() &&
           maximum() - minimum() >= 2 && qFuzzyCompare(devicePixelRatioF(), 1.0);
}

int ReadingBar::fillEnd(const QStyleOptionProgressBar& option, int value) const {
    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const qint64 steps = qint64{value} - option.minimum;
    const qint64 total = std::max<qint64>(1, qint64{option.maximum} - option.minimum);
    return contents.left() + static_cast<int>(steps * contents.width() / total);
}

int ReadingBar::halfFullValueOf(const QStyleOptionProgressBar& option) {
    return option.minimum + (option.maximum - option.minimum) / 2;
}

QPixmap ReadingBar::paintedByStyle(const QStyleOptionProgressBar& option, int value) {
    ++paintsByStyle_;
    QPixmap picture(size());
    QPainter painter(&picture);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    QStyleOptionProgressBar at = option;
    at.progress = value;
    style()->drawControl(QStyle::CE_ProgressBar, &at, &painter, this);
    return picture;
}

void ReadingBar::updatePictures(const QStyleOptionProgressBar& option) {
    const PictureKey key{size(),
                         option.palette.cacheKey(),
                         static_cast<int>(option.palette.currentColorGroup()),
                         static_cast<int>(option.state),
                         option.minimum,
                         option.maximum,
                         style()};
    if (picturesFor_ == key)
        return;
    empty_ = paintedByStyle(option, option.minimum);
    nearlyFull_ = paintedByStyle(option, option.maximum - 1);
    halfFull_ = paintedByStyle(option, halfFullValueOf(option));
    picturesFor_ = key;
}

bool ReadingBar::paintComposed(const QStyleOptionProgressBar& option) {
    const int current = option.progress;
    const int end = fillEnd(option, current);
    const int halfEnd = fillEnd(option, halfFullValueOf(option));
    const int lastUniform = width() - 1 - GrooveEnd;
    // Whether both ends of the fill, this one and the half-full picture's, lie
    // where the groove is the same from column to column.
    const auto inUniformGroove = [&](int x) {
        return x - EndBefore >= GrooveEnd && x + EndAfter <= lastUniform;
    };
    if (current <= option.minimum || current >= option.maximum - 1 || !inUniformGroove(end) ||
        !inUniformGroove(halfEnd))
        return false;
    updatePictures(option);

    const int endLeft = end - EndBefore;
    const int endWidth = EndBefore + EndAfter + 1;
    const int h = height();
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, endLeft, h), nearlyFull_, QRect(0, 0, endLeft, h));
    painter.drawPixmap(QRect(endLeft, 0, endWidth, h), halfFull_,
                       QRect(halfEnd - EndBefore, 0, endWidth, h));
    const int rest = endLeft + endWidth;
    painter.drawPixmap(QRect(rest, 0, width() - rest, h), empty_,
                       QRect(rest, 0, width() - rest, h));
    return true;
}

void ReadingBar::mouseDoubleClickEvent(QMouseEvent* event) {
    QProgressBar::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

} // namespace quorvane::app
