#include "appearance.h"

#include <QApplication>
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

} // namespace quorvane::app
