#include "appearance.h"

#include <QApplication>
#include <QImageReader>
#include <QPixmap>
#include <QStyleFactory>

namespace quorvane::app {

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
    // The resource name has no suffix: naming the format spares Qt loading and
    // asking every image plugin, which is most of the icon's start-up cost.
    QImageReader reader(QStringLiteral(":/MAINICON"), "ico");
    QIcon icon;
    do {
        if (const QImage image = reader.read(); !image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

} // namespace quorvane::app
