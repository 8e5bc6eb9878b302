#include "app/appearance.h"

#include "app/ico_icon_engine.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

namespace quorvane::app {

namespace {

void setApplicationIcon() {
    QApplication::setWindowIcon(applicationIcon());
}

// Waits for the window's first expose; the icon follows once that expose has
// been painted, so that neither the map nor the first paint waits for it.
class IconAfterFirstExpose final : public QObject {
public:
    explicit IconAfterFirstExpose(QWindow& window)
        : QObject(&window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(qApp, &setApplicationIcon, Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }
};

} // namespace

QFont windowFont() {
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixelSize);
    return font;
}

void applyAppearance() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setFont(windowFont());
}

QIcon applicationIcon() {
    // Each image is decoded when a size is first asked for, not all six here.
    return icoIcon(QStringLiteral(":/MAINICON"));
}

void setApplicationIconAfterFirstShow(QWidget& mainWindow) {
    QWindow* window = mainWindow.windowHandle();
    if (window == nullptr || window->isExposed()) {
        setApplicationIcon();
        return;
    }
    new IconAfterFirstExpose(*window); // owned by the window; goes after the expose
}

} // namespace quorvane::app
