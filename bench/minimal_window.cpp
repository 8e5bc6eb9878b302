// The reference for the start-up benchmark (see docs/benchmarks.md): a minimal
// Qt Widgets program with one main window holding the same kinds and numbers
// of controls as Quorvane's window - a line edit, nine buttons, 26 labels, two
// list boxes, a multi-line text box, ten check boxes, four sliders, a progress
// bar and a status bar with two panels - built in code with a plain grid
// layout, and nothing else: no icon, no style or font of its own, no serial
// link. It shows the window and runs until it is closed or terminated.

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

namespace {

constexpr int Buttons = 9;
constexpr int Labels = 26;
constexpr int CheckBoxes = 10;
constexpr int Sliders = 4;

// Controls are owned by their parent widget, as Qt arranges.
void fill(QMainWindow& window) {
    auto* central = new QWidget(&window);
    auto* grid = new QGridLayout(central);
    int row = 0;
    grid->addWidget(new QLineEdit(QStringLiteral("COM1"), central), row++, 0);
    for (int i = 0; i < Buttons; ++i)
        grid->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i), central), i, 1);
    for (int i = 0; i < Labels; ++i)
        grid->addWidget(new QLabel(QStringLiteral("Label %1").arg(i), central), i, 2);
    for (int i = 0; i < CheckBoxes; ++i)
        grid->addWidget(new QCheckBox(QStringLiteral("Pin %1").arg(i), central), i, 3);
    for (int i = 0; i < Sliders; ++i) {
        auto* slider = new QSlider(Qt::Horizontal, central);
        slider->setRange(0, 255);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(10);
        grid->addWidget(slider, row++, 0);
    }
    auto* shortList = new QListWidget(central);
    shortList->addItems({QStringLiteral("Power ON"), QStringLiteral("Power OFF")});
    grid->addWidget(shortList, row++, 0);
    auto* longList = new QListWidget(central);
    longList->addItems({QStringLiteral("N/A"), QStringLiteral("0.1 sec"),
                        QStringLiteral("0.25 sec"), QStringLiteral("0.5 sec"),
                        QStringLiteral("1 sec"), QStringLiteral("2 sec"), QStringLiteral("5 sec"),
                        QStringLiteral("10 sec")});
    grid->addWidget(longList, row++, 0);
    auto* bar = new QProgressBar(central);
    bar->setRange(0, 512);
    grid->addWidget(bar, row++, 0);
    grid->addWidget(new QPlainTextEdit(QStringLiteral("Text"), central), row, 0);
    window.setCentralWidget(central);

    QStatusBar* status = window.statusBar();
    status->addWidget(new QLabel(QStringLiteral("Disconnected."), status));
    status->addWidget(new QLabel(QString(), status), 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    fill(window);
    window.show();
    return QApplication::exec();
}
