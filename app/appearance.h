#pragma once

// The look the window's fixed geometry was laid out for. Every control keeps a
// fixed pixel size made for a narrow UI font; with a wide desktop font or a
// roomy style the captions would be cut. So the program fixes both: Qt's Fusion
// style and DejaVu Sans (Debian's fonts-dejavu-core) at a pixel size, so that
// neither the desktop's theme nor its font or DPI settings change what fits.

#include <QFont>
#include <QIcon>

class QWidget;

namespace quorvane::app {

inline constexpr auto WindowFontFamily = "DejaVu Sans";
// The largest size at which every text of the window fits its control: the
// bold " [CS] " label in 29 px and "Error: cound not connect!" in the 120-px
// link panel are the tightest.
inline constexpr int WindowFontPixelSize = 9;

[[nodiscard]] QFont windowFont();

// Sets the Fusion style and the window font for the whole application (the
// message box included). Call once, after the QApplication is made and before
// any window.
void applyAppearance();

// The application icon (resource MAINICON): every image of its .ico, each
// decoded when first needed.
[[nodiscard]] QIcon applicationIcon();

// Gives the application its icon, which its windows take, once `mainWindow` has
// been shown and painted for the first time (at once if it has been). On X11 a
// window's icon is written to the window with every size decoded, so a window
// that has it when it is created is mapped only after all six decodes.
void setApplicationIconAfterFirstShow(QWidget& mainWindow);

} // namespace quorvane::app
