// The main window as it opens: every control's kind, place, size, text and
// settings, the keyboard order, which handler each event reaches, the status
// bar's panels, the voltage bar's scale, and that every text fits its control
// in the window's font.

#include "app/appearance.h"
#include "app/click_list_box.h"
#include "app/poll_timer.h"
#include "app/reading_bar.h"
#include "tests/support/device_rig.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <map>

using quorvane::app::ClickListBox;
using quorvane::app::PollTimer;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

using Gesture = std::function<void(TForm1&)>;

// Size the form opens at. It splits into 466 px of central widget above a 23 px status bar (466 +
// 23 = 489), so the status bar and resize tests depend on the same sum.
constexpr QSize ClientSize{650, 489};

// A control's place in the window's client area.
QRect clientGeometry(const QWidget& window, const QWidget& widget) {
    // Controls sit in the central widget or the status bar, not directly in the window. mapTo adds
    // up the offsets of the parents in between, so the result is in window coordinates whatever
    // the nesting. `window` must be an ancestor of `widget`.
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// The link panel at the bar's left, 120 wide; the message panel right after it
// and up to the size grip at the right end.
void checkPanelsFillTheBar(const QStatusBar& bar) {
    // The lookups come first because a missing panel has to end the check before any pointer is
    // used. A failing QVERIFY leaves only this helper: the failure is recorded against the running
    // test, but the caller goes on with its next statement.
    auto* link = control<QLabel>(bar, QStringLiteral("LinkPanel"));
    auto* message = control<QLabel>(bar, QStringLiteral("MessagePanel"));
    auto* grip = bar.findChild<QSizeGrip*>();
    QVERIFY(link && message && grip);
    QCOMPARE(link->width(), 120);
    QVERIFY(link->geometry().left() <= 4);
    // QRect::right() is left + width - 1. With the link panel at x = 2 and 120 wide, right() is
    // 121, so the message panel may start anywhere from 121 to 131. The slack allows for the
    // layout's own spacing.
    QVERIFY(message->geometry().left() >= link->geometry().right());
    QVERIFY(message->geometry().left() <= link->geometry().right() + 10);
    // Without a visible grip the limit is the bar's own width: for a 650 px bar the message
    // panel's right() must then lie between 638 and 649. With a grip, the panel must end before
    // the grip's left edge.
    const int rightEnd = grip->isVisible() ? grip->geometry().left() : bar.width();
    QVERIFY2(message->geometry().right() >= rightEnd - 12,
             qPrintable(QStringLiteral("%1 of %2").arg(message->geometry().right()).arg(rightEnd)));
    QVERIFY(message->geometry().right() < rightEnd);
}

// What the screen shows of `widget`: the window's pixels as last painted.
QImage onScreen(const QWidget& widget) {
    // grabWindow takes its rectangle relative to the window, so the widget's corner is mapped to
    // the top-level window first.
    const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
    // Unlike QWidget::grab(), which renders the widget afresh, this reads the pixels already on
    // screen, so a text that is set but not yet painted does not show up. The fixed RGB32 format
    // matches plainTextDrawing's, which lets the two images be compared with QCOMPARE.
    return widget.screen()
        ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// `text` drawn as a label draws plain text: in the panel's font, colours and
// alignment, left to right, with no character read as markup.
QImage plainTextDrawing(const QLabel& panel, const QString& text) {
    // Same size and pixel format as the image from onScreen, since images that differ in either
    // never compare equal.
    QImage image(panel.size(), QImage::Format_RGB32);
    // drawItemText paints only the glyphs, so the panel's background has to be laid down before
    // it.
    image.fill(panel.palette().color(panel.backgroundRole()));
    QPainter painter(&image);
    painter.setFont(panel.font());
    // visualAlignment turns the label's logical alignment into a fixed left or right one. The
    // extra flag keeps the text running left to right, so characters at its start cannot switch
    // the direction.
    const int flags =
        static_cast<int>(QStyle::visualAlignment(Qt::LeftToRight, panel.alignment())) |
        Qt::TextForceLeftToRight;
    panel.style()->drawItemText(&painter, panel.contentsRect(), flags, panel.palette(),
                                panel.isEnabled(), text, panel.foregroundRole());
    return image;
}

// The QAbstractButton branch serves push buttons and check boxes alike. A widget of none of these
// kinds, such as a slider or a list, gives a null string, so a caller must not take an empty
// result as proof that a caption is empty.
QString shownText(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
        return edit->text();
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(&widget))
        return memo->toPlainText();
    return {};
}

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const QStringList& sliderNames() {
    static const QStringList names{"TrackBar1", "TrackBar2", "TrackBar3", "TrackBar4"};
    return names;
}

// The names count from 1, \"Pin1\" to \"Pin10\", and follow the pin table's rows from top to
// bottom, which is also the order in which Tab visits them.
QStringList pinBoxNames() {
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("Pin%1").arg(i);
    return names;
}

// Keyboard focus exists only in an active window: until then QApplication::focusWidget() is null.
// Tests that send keys or look at the focus therefore call this first. As in the other helpers, a
// failing QVERIFY returns from here but not from the test.
void showAndActivate(QWidget& window) {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Everything of the window a user can see or a handler can read, by name.
std::map<QString, QVariant> snapshot(TForm1& form) {
    std::map<QString, QVariant> state;
    // The search goes through all levels below the form. Widgets without a name, and the internal
    // ones that Qt names with a \"qt_\" prefix, are left out, because the map is keyed by name and
    // the tests have no use for them.
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        // The specific kinds are tried first, since each carries state beyond its text: a check
        // box records both caption and tick, a slider or bar its value, a list its selected row.
        // What is left, such as labels and edits, falls through to shownText.
        if (const auto* button = qobject_cast<QAbstractButton*>(widget))
            state[name] = QVariantList{button->text(), button->isChecked()};
        else if (const auto* slider = qobject_cast<QSlider*>(widget))
            state[name] = slider->value();
        else if (const auto* bar = qobject_cast<QProgressBar*>(widget))
            state[name] = bar->value();
        else if (const auto* list = qobject_cast<ClickListBox*>(widget))
            state[name] = list->selectedIndex();
        else
            state[name] = shownText(*widget);
    }
    // The loop above gathers widgets only, so the timers are looked up by name. Recording both the
    // on/off state and the interval means that starting, stopping or retiming one counts as a
    // change.
    for (const char* name : {"Timer1", "Timer2"}) {
        const auto* timer = control<PollTimer>(form, QString::fromLatin1(name));
        state[QString::fromLatin1(name)] = QVariantList{timer->isEnabled(), timer->interval()};
    }
    state[QStringLiteral("link")] = linkText(form);
    state[QStringLiteral("message")] = messageText(form);
    return state;
}

QStringList changedKeys(const std::map<QString, QVariant>& before,
                        const std::map<QString, QVariant>& after) {
    // Walks the later snapshot, so a key that is new there counts as changed too. The map is
    // ordered, hence the result comes in ascending key order. Ticking Pin1 alone turns its entry
    // from {Brown, false} into {Brown, true} and gives just {\"Pin1\"}.
    QStringList changed;
    for (const auto& [key, value] : after) {
        const auto it = before.find(key);
        if (it == before.end() || it->second != value)
            changed << key;
    }
    return changed;
}

// The point in the middle of a list's row, or in the empty area below its items.
QPoint listPoint(const ClickListBox& list, int row) {
    // A negative row stands for the empty area. In ListBox2 the two 15 px rows end at y = 29, so
    // the point is at y = 32, still inside the 38 px control. In ListBox1 eight rows end at 119
    // and the point is at 122 of 128. The list must hold at least one item.
    if (row < 0) {
        const QRect last = list.visualItemRect(list.item(list.count() - 1));
        return {list.viewport()->width() / 2, last.bottom() + 3};
    }
    return list.visualItemRect(list.item(row)).center();
}

// This and the helpers below only build a gesture: it is made in a _data function and run later,
// on a form that does not exist yet. The names and keys are therefore captured by value, and the
// control is looked up when the gesture runs.
Gesture clickButton(const QString& name) {
    return [name](TForm1& form) {
        QTest::mouseClick(control<QAbstractButton>(form, name), Qt::LeftButton);
    };
}

// An item view receives its mouse events in the viewport, so the click goes there and not to the
// list itself. The point is worked out at the time of the click, when the list has been shown and
// its rows are laid out.
Gesture clickList(const QString& name, int row) {
    return [name, row](TForm1& form) {
        auto* list = control<ClickListBox>(form, name);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, listPoint(*list, row));
    };
}

// Focus is set before the first key because the control's reaction to keys can depend on having
// it. The keys follow one by one, each as a full press and release, so a test can count one effect
// for each key.
Gesture keysOn(const QString& name, QList<Qt::Key> keys) {
    return [name, keys](TForm1& form) {
        QWidget* widget = control(form, name);
        widget->setFocus();
        for (const Qt::Key key : keys)
            QTest::keyClick(widget, key);
    };
}

// Sends the keys straight to the named control without moving the focus there first, unlike
// keysOn. The characters go in at the edit's cursor and do not replace its text.
Gesture typeInto(const QString& name, const QString& text) {
    return [name, text](TForm1& form) { QTest::keyClicks(control(form, name), text); };
}

// The rectangle in which a control draws its caption, as its style lays it out.
QRect captionArea(QWidget& widget) {
    // Asks the control's own style, so frame, padding and the check box's indicator are already
    // taken off. The options are filled in by hand, as the style reads them and not the widget:
    // initFrom supplies the rectangle, state and font metrics, and the caption is added to it.
    QStyle* style = widget.style();
    if (auto* button = qobject_cast<QPushButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto* box = qobject_cast<QCheckBox*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    // A label has no style sub-element for its text, so the area is computed. An unset indent is
    // -1 and counts as 0 here. The margin comes off all four sides, the indent off the left only:
    // margin 1 and indent 4 would take 5 px on the left and 1 px on the right.
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        const int margin = label->margin();
        const int indent = std::max(label->indent(), 0);
        return label->contentsRect().adjusted(margin + indent, margin, -margin, -margin);
    }
    // An invalid rectangle for other kinds of control. textsFitTheirControls checks isValid() on
    // it, so a row naming such a control fails there and is not measured against nothing.
    return {};
}

// Where a list draws an item's text: the item's row less the style's text margins.
QRect itemTextArea(ClickListBox& list, const QString& text) {
    // The whole text must match. A text that is not in the list gives an invalid rectangle, which
    // the caller reports as a failure, so the data rows also have to agree with the list's real
    // items.
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        return {};
    // Qt's item delegates keep the focus frame's margin plus one pixel free on each side of the
    // text. With a frame margin of 2 that is 3 px a side, so the text has 6 px less than the row's
    // width.
    const int textMargin =
        list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return list.visualItemRect(found.first()).adjusted(textMargin, 0, -textMargin, 0);
}

// Counts paint events of the widgets it watches.
class PaintCounter final : public QObject {
public:
    // Reading a widget that has not been painted through operator[] creates its entry with 0, so a
    // test can compare with 0 without looking for the key first.
    std::map<QObject*, int> paints;

    // Returning false passes the event on, so the watched widget still paints as usual and
    // counting does not alter what is shown.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

} // namespace

// Needed for a Gesture to serve as a test data column, which stores its values by meta type. The
// macro specialises a template of Qt's, so it stands at global scope, after the unnamed namespace
// has closed.
Q_DECLARE_METATYPE(Gesture)

class TstMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the first test. The others run in the order declared,
    // and a slot ending in _data is not a test itself: it fills the table for the slot of the same
    // name, which then runs once per row.
    void initTestCase();

    void windowAtStart();
    void windowTakesTheIconOnceShown();
    void focusOnAdcOnWhenShown();
    void controls_data();
    void controls();
    void pinTable_data();
    void pinTable();
    void pin1StandsOnTheShadowColour();
    void plainLabelsUseTheWindowsLook();
    void sliders_data();
    void sliders();
    void lists_data();
    void lists();
    void progressBarSettings();
    void statusBarDockedAtTheBottom();
    void resizingKeepsControlsInPlace_data();
    void resizingKeepsControlsInPlace();
    void timers();

    void tabOrder();
    void eventsReachTheirHandlers_data();
    void eventsReachTheirHandlers();
    void slidersRunPwmHandlerOncePerChange_data();
    void slidersRunPwmHandlerOncePerChange();
    void timerTicksReachTheirHandlers_data();
    void timerTicksReachTheirHandlers();
    void pinBoxesAndMemoChangeNothingElse_data();
    void pinBoxesAndMemoChangeNothingElse();

    void windowFontIsTheFixedOne();
    void textsFitTheirControls_data();
    void textsFitTheirControls();

    void statusPanelsShowPlainText_data();
    void statusPanelsShowPlainText();
    void longMessageKeepsTheBarsLayout();
    void repaintStatusBarPaintsAtOnce();
    void readingBarScale_data();
    void readingBarScale();
    void readingBarPaintsEachReadingOnce_data();
    void readingBarPaintsEachReadingOnce();
    void messageBoxShowsPlainText();
    void closingSendsNothing();
};

void TstMainWindow::initTestCase() {
    // Done before any form exists, because widgets take their font, palette and style from the
    // application. Each test builds its own form later, so all of them are measured under the same
    // look.
    quorvane::app::applyAppearance();
}

void TstMainWindow::windowAtStart() {
    // The form is not shown in this test, so the checks see what construction alone has set up.
    // The rig brings its own line, whose counters tell whether building the form has opened or
    // written to it.
    FormRig<> rig;
    TForm1& form = *rig.form;

    QCOMPARE(form.windowTitle(), WindowTitle);
    QCOMPARE(linkText(form), Disconnected);
    QCOMPARE(messageText(form), QString());
    QCOMPARE(control<QPushButton>(form, "ButtonConnect")->text(), ConnectCaption);
    QCOMPARE(portBox(form).text(), QStringLiteral("COM1"));
    for (const QString& name : sliderNames())
        QCOMPARE(control<QSlider>(form, name)->value(), 0);
    QCOMPARE(readingBar(form).value(), 0);
    for (const QString& name : pinBoxNames()) {
        const auto* box = control<QCheckBox>(form, name);
        QVERIFY2(!box->isChecked(), qPrintable(name));
        QVERIFY2(box->isEnabled(), qPrintable(name));
    }
    // -1 means that no row is selected, so neither an interval nor a power state is preset.
    QCOMPARE(updateIntervalIndex(form), -1);
    QCOMPARE(outputPowerIndex(form), -1);
    QCOMPARE(control<QPlainTextEdit>(form, "Memo1")->toPlainText(), QStringLiteral("Memo1"));
    QVERIFY(!timer1(form).isEnabled());
    QVERIFY(!timer2(form).isEnabled());

    QVERIFY(!rig.connected());
    QCOMPARE(rig.line->openCount(), 0);
    QVERIFY(rig.line->sent().empty());

    QCOMPARE(form.size(), ClientSize);
    QCOMPARE(form.pos(), QPoint(203, 284));
    // A menu bar would take its height from the central widget and push down every control, whose
    // places are fixed in window coordinates.
    QVERIFY(form.menuWidget() == nullptr);
}

void TstMainWindow::windowTakesTheIconOnceShown() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    // The icon belongs to the application, not to the form, so it outlives each rig. This check
    // needs every earlier test to have left it unset, and the last line of this test clears it
    // again for the same reason.
    QVERIFY(QApplication::windowIcon().isNull());

    form.show();
    quorvane::app::setApplicationIconAfterFirstShow(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The icon arrives only after the window has been shown and events have run, so the check
    // polls instead of looking once.
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
    // A window without an icon of its own reports the application's, which is how the icon set
    // there is seen here. The sizes are sorted by width so that the comparison does not depend on
    // the order in which the icon lists them.
    QList<QSize> sizes = form.windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    QCOMPARE(form.windowHandle()->icon().availableSizes().size(), 6);

    // Once shown, the icon comes at once.
    QApplication::setWindowIcon(QIcon());
    quorvane::app::setApplicationIconAfterFirstShow(form);
    QVERIFY(!QApplication::windowIcon().isNull());
    QApplication::setWindowIcon(QIcon());
}

void TstMainWindow::focusOnAdcOnWhenShown() {
    FormRig<> rig;
    showAndActivate(*rig.form);
    // Nothing has been clicked or typed yet, so this is the form's own choice of first focus.
    // tabOrder starts its round from the same button.
    QCOMPARE(QApplication::focusWidget(), control(*rig.form, "ButtonADC"));
    QCOMPARE(rig.form->size(), ClientSize);
    QVERIFY(rig.line->sent().empty());
}

void TstMainWindow::controls_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text"); // the caption; null for controls without one

    const auto row = [](const char* name, const char* cls, QRect rect, const char* text) {
        // A null pointer becomes a null QString, which is not the same as an empty one: controls()
        // tests isNull() and skips the text check for lists, sliders and the bar.
        QTest::newRow(name) << QString::fromLatin1(cls) << rect
                            << (text ? QString::fromLatin1(text) : QString());
    };
    row("PortName", "QLineEdit", {8, 8, 88, 23}, "COM1");
    row("ButtonConnect", "QPushButton", {104, 8, 75, 25}, "Connect");
    row("ButtonInfo", "QPushButton", {184, 8, 75, 25}, "Info");
    row("ButtonPWM", "QPushButton", {368, 8, 75, 25}, "PWM ON");
    row("ButtonPWMOFF", "QPushButton", {480, 8, 75, 25}, "PWM Off");
    row("Label12", "QLabel", {8, 45, 75, 16}, "Output power");
    row("ListBox2", "quorvane::app::ClickListBox", {8, 67, 81, 38}, nullptr);
    row("Label11", "QLabel", {8, 116, 81, 16}, "Update Interval");
    row("ListBox1", "quorvane::app::ClickListBox", {8, 138, 81, 128}, nullptr);
    row("Button1", "QPushButton", {8, 274, 78, 25}, "Update Now");
    row("ButtonPowerON", "QPushButton", {8, 304, 78, 25}, "Power ON");
    row("ButtonPowerOFF", "QPushButton", {8, 336, 78, 25}, "Power OFF");
    row("Memo1", "QPlainTextEdit", {8, 368, 234, 88}, "Memo1");
    row("Label25", "QLabel", {376, 45, 25, 16}, "MSB");
    row("Label26", "QLabel", {536, 45, 20, 16}, "LSB");
    row("Label23", "QLabel", {283, 71, 17, 16}, "DC");
    row("TrackBar1", "QSlider", {304, 69, 164, 25}, nullptr);
    row("TrackBar2", "QSlider", {472, 71, 164, 25}, nullptr);
    row("Label24", "QLabel", {293, 109, 7, 16}, "F");
    row("TrackBar3", "QSlider", {304, 109, 164, 25}, nullptr);
    row("TrackBar4", "QSlider", {472, 109, 164, 25}, nullptr);
    row("ButtonADC", "QPushButton", {368, 144, 75, 25}, "ADC ON");
    row("ButtonADCOFF", "QPushButton", {480, 144, 75, 25}, "ADC OFF");
    row("ProgressBar1", "quorvane::app::ReadingBar", {304, 184, 320, 24}, nullptr);

    // The pin table: ten rows 24 px apart.
    struct Pin {
        const char* caption;
        int boxWidth;
        const char* pinText;
        int pinWidth;
        const char* roleText;
        int roleWidth;
    };
    // Widths differ from row to row because each control has its own fixed width. The spaces
    // around the label texts are part of the text and count both in the comparison and in the fit
    // test.
    const Pin pins[] = {
        {"Brown", 54, " [GND] ", 42, " POWER ", 49},
        {"Red", 40, " [3V3] ", 37, " POWER ", 49},
        {"Orange", 59, " [5V] ", 30, " POWER ", 49},
        {"Yellow", 55, " [ADC] ", 39, " OUTPUT ", 55},
        {"Green", 51, " [VPU] ", 39, " OUTPUT ", 55},
        {"Blue", 43, " [AUX] ", 40, " OUTPUT ", 55},
        {"Purple", 54, " [CLK] ", 36, " OUTPUT ", 55},
        {"Gray", 44, " MOSI ", 38, " OUTPUT ", 55},
        {"White", 51, " [CS] ", 29, " OUTPUT ", 55},
        {"Black", 48, " MISO ", 38, " OUTPUT ", 55},
    };
    // For i = 3, top is 64 + 72 = 136: Pin4 (\"Yellow\") stands at y = 136, and Label4 and Label16
    // at y = 139. The labels start 3 px lower and are 16 px high, so they end level with the 19 px
    // box.
    for (int i = 0; i < 10; ++i) {
        const Pin& pin = pins[i];
        const int top = 64 + 24 * i;
        // The built names are kept in local arrays because row() takes a bare pointer, which has
        // to stay valid during the call.
        const QByteArray box = "Pin" + QByteArray::number(i + 1);
        const QByteArray pinLabel = "Label" + QByteArray::number(i + 1);
        const QByteArray roleLabel = "Label" + QByteArray::number(i + 13);
        row(box.constData(), "QCheckBox", {104, top, pin.boxWidth, 19}, pin.caption);
        row(pinLabel.constData(), "QLabel", {168, top + 3, pin.pinWidth, 16}, pin.pinText);
        row(roleLabel.constData(), "QLabel", {216, top + 3, pin.roleWidth, 16}, pin.roleText);
    }
}

void TstMainWindow::controls() {
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    FormRig<> rig;
    // The row's tag is also the control's object name, so a row added to the table must be named
    // exactly like the control it describes.
    QWidget* widget = control(*rig.form, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    // The meta object gives the most derived class that declares Q_OBJECT, with its namespace. A
    // plain QProgressBar in place of the ReadingBar would therefore fail here, though a cast to
    // QProgressBar would accept both.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(clientGeometry(*rig.form, *widget), geometry);
    if (!text.isNull())
        QCOMPARE(shownText(*widget), text);
    QVERIFY(widget->isEnabled());
}

void TstMainWindow::pinTable_data() {
    QTest::addColumn<QString>("pinLabel");
    QTest::addColumn<QString>("roleLabel");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("textColour");

    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    // Each table row has two labels sharing one pair of colours, with numbers 12 apart: row 4
    // covers Label4 (the pin) and Label16 (its role).
    const auto row = [](int n, QColor background, QColor text) {
        QTest::newRow(qPrintable(QStringLiteral("row %1").arg(n)))
            << QStringLiteral("Label%1").arg(n) << QStringLiteral("Label%1").arg(n + 12)
            << background << text;
    };
    row(1, QColor(187, 94, 0), white);
    row(2, QColor(255, 0, 0), black);
    row(3, QColor(255, 128, 0), black);
    row(4, QColor(255, 255, 0), black);
    row(5, QColor(0, 128, 0), white);
    row(6, QColor(0, 0, 255), white);
    row(7, QColor(128, 0, 128), white);
    row(8, QColor(192, 192, 192), black);
    row(9, QColor(255, 255, 255), black);
    row(10, QColor(0, 0, 0), white);
}

void TstMainWindow::pinTable() {
    QFETCH(QString, pinLabel);
    QFETCH(QString, roleLabel);
    QFETCH(QColor, background);
    QFETCH(QColor, textColour);

    FormRig<> rig;
    for (const QString& name : {pinLabel, roleLabel}) {
        auto* label = control<QLabel>(*rig.form, name);
        QVERIFY(label);
        QVERIFY2(label->font().bold(), qPrintable(name));
        // A label paints its palette's Window colour only when it fills its background. Without
        // this flag the colour check below would still pass, while the screen showed the form's
        // colour.
        QVERIFY2(label->autoFillBackground(), qPrintable(name));
        QCOMPARE(label->palette().color(QPalette::Window), background);
        QCOMPARE(label->palette().color(QPalette::WindowText), textColour);
        QCOMPARE(label->textFormat(), Qt::PlainText);

        // Drawn as set: opaque background edge to edge, text in its colour.
        const QImage image = label->grab().toImage();
        QCOMPARE(image.pixel(0, 0), background.rgba());
        QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), background.rgba());
        // Smoothed glyph edges are blends of text and background colour, so only pixels of the
        // exact text colour are counted, and a single one is enough to show that the text was
        // drawn in it.
        int textPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                textPixels += image.pixel(x, y) == textColour.rgba() ? 1 : 0;
        QVERIFY2(textPixels > 0, qPrintable(name));
    }
}

void TstMainWindow::pin1StandsOnTheShadowColour() {
    FormRig<> rig;
    auto* pin1 = control<QCheckBox>(*rig.form, "Pin1");
    auto* pin2 = control<QCheckBox>(*rig.form, "Pin2");
    const QColor shadow = rig.form->palette().color(QPalette::Shadow);
    const QColor window = rig.form->palette().color(QPalette::Window);
    // If the two colours were equal, the pixel checks below could not tell a filled box from an
    // unfilled one.
    QVERIFY(shadow != window);

    QVERIFY(pin1->autoFillBackground());
    QVERIFY(!pin2->autoFillBackground());
    // The right edge is beyond the caption in both boxes.
    const QImage one = pin1->grab().toImage();
    // Both sides are compared as rgba() values, because two QColor objects with the same visible
    // colour can still differ in how they store it.
    QCOMPARE(one.pixelColor(one.width() - 1, one.height() / 2).rgba(), shadow.rgba());
    const QImage two = pin2->grab().toImage();
    QCOMPARE(two.pixelColor(two.width() - 1, two.height() / 2).rgba(), window.rgba());
}

void TstMainWindow::plainLabelsUseTheWindowsLook() {
    FormRig<> rig;
    for (const char* name : {"Label11", "Label12", "Label23", "Label24", "Label25", "Label26"}) {
        auto* label = control<QLabel>(*rig.form, QString::fromLatin1(name));
        QVERIFY(label);
        QVERIFY2(!label->font().bold(), name);
        QVERIFY2(!label->autoFillBackground(), name);
        // Equality with the form's font shows that the labels follow the window and have no font
        // of their own. They also take no focus, which keeps them out of the Tab round.
        QCOMPARE(label->font(), rig.form->font());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
}

void TstMainWindow::sliders_data() {
    // As in controls(), the tag names the control. TrackBar1 alone ends at 100, and the test that
    // sets it to 255 relies on that limit.
    QTest::addColumn<int>("maximum");
    QTest::newRow("TrackBar1") << 100;
    QTest::newRow("TrackBar2") << 255;
    QTest::newRow("TrackBar3") << 255;
    QTest::newRow("TrackBar4") << 255;
}

void TstMainWindow::sliders() {
    QFETCH(int, maximum);
    FormRig<> rig;
    auto* slider = control<QSlider>(*rig.form, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(slider);
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), maximum);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(slider->tickInterval(), 10);
    // The position is a set of flags, so ticks on both sides would pass as well as ticks below
    // only.
    QVERIFY(slider->tickPosition() & QSlider::TicksBelow);
}

void TstMainWindow::lists_data() {
    QTest::addColumn<QStringList>("items");
    QTest::newRow("ListBox2") << QStringList{"Power ON", "Power OFF"};
    QTest::newRow("ListBox1") << QStringList{"N/A",   "0.1 sec", "0.25 sec", "0.5 sec",
                                             "1 sec", "2 sec",   "5 sec",    "10 sec"};
}

void TstMainWindow::lists() {
    QFETCH(QStringList, items);
    FormRig<> rig;
    // Shown first, so that the list has been laid out by the time its item rectangles are read.
    showAndActivate(*rig.form);
    auto* list = control<ClickListBox>(*rig.form, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(list);
    QCOMPARE(list->count(), items.size());
    for (int row = 0; row < items.size(); ++row) {
        QCOMPARE(list->item(row)->text(), items[row]);
        const QRect rect = list->visualItemRect(list->item(row));
        // Rows are 15 px high and follow each other without a gap, so row 3 starts at 45. The
        // eight rows of ListBox1 take 120 px of its 128 px height, which is why its scroll bar has
        // no range.
        QCOMPARE(rect.height(), 15);
        QCOMPARE(rect.top(), 15 * row);
    }
    QCOMPARE(list->itemHeight(), 15);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectedIndex(), -1);
    QCOMPARE(list->verticalScrollBar()->maximum(), 0); // every item in view
}

void TstMainWindow::progressBarSettings() {
    FormRig<> rig;
    auto* bar = control<QProgressBar>(*rig.form, "ProgressBar1");
    QVERIFY(bar);
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QCOMPARE(bar->minimum(), 0);
    // Only the top of the scale is fixed here. readingBarScale shows what happens to device
    // readings above it: they fill the bar and go no further.
    QCOMPARE(bar->maximum(), 512);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
}

void TstMainWindow::statusBarDockedAtTheBottom() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    auto* bar = control<QStatusBar>(form, "StatusBar1");
    QVERIFY(bar);
    // QMainWindow::statusBar() creates an empty bar when there is none, so a non-null result would
    // prove nothing. Comparing it with the bar found by name does.
    QCOMPARE(form.statusBar(), bar);
    QCOMPARE(clientGeometry(form, *bar), QRect(0, 466, 650, 23));
    QCOMPARE(clientGeometry(form, *form.centralWidget()), QRect(0, 0, 650, 466));
    QVERIFY(bar->isSizeGripEnabled()); // the toolkit's default: the window resizes
    checkPanelsFillTheBar(*bar);
}

void TstMainWindow::resizingKeepsControlsInPlace_data() {
    QTest::addColumn<QSize>("size");
    // The rows cover growth in both directions, growth in width alone, and a window smaller than
    // the area its controls need. In the 480 px window TrackBar2, which starts at x = 472, is
    // nearly all cut off, yet must not be moved or squeezed.
    QTest::newRow("larger") << QSize(900, 640);
    QTest::newRow("wider only") << QSize(1000, 489);
    QTest::newRow("smaller") << QSize(480, 360);
}

void TstMainWindow::resizingKeepsControlsInPlace() {
    QFETCH(QSize, size);

    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    QCOMPARE(form.size(), ClientSize); // opens at the layout's size

    // Places are stored by object name, so each direct child of the central widget needs a name of
    // its own: two sharing one would overwrite each other's entry.
    QHash<QString, QRect> placesBefore;
    const QList<QWidget*> controls =
        form.centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Guards against a search that finds too little, as the loops below would pass on an empty
    // list. The controls table describes 54 controls.
    QVERIFY(controls.size() > 40);
    for (const QWidget* widget : controls)
        placesBefore.insert(widget->objectName(), clientGeometry(form, *widget));

    form.resize(size);
    // The window system may apply the new size a little later, so the test waits for it before it
    // looks at the controls.
    QTRY_COMPARE(form.size(), size);

    for (const QWidget* widget : controls)
        QCOMPARE(clientGeometry(form, *widget), placesBefore.value(widget->objectName()));
    auto* bar = control<QStatusBar>(form, "StatusBar1");
    // At 900 x 640 the bar stays 23 px high and moves to y = 617, spanning all 900 px, and the
    // central widget takes the 617 px above it. The panels inside are then checked against the new
    // width.
    QCOMPARE(clientGeometry(form, *bar), QRect(0, size.height() - 23, size.width(), 23));
    QCOMPARE(clientGeometry(form, *form.centralWidget()),
             QRect(0, 0, size.width(), size.height() - 23));
    checkPanelsFillTheBar(*bar);
}

void TstMainWindow::timers() {
    FormRig<> rig;
    auto* timer1 = control<PollTimer>(*rig.form, "Timer1");
    auto* timer2 = control<PollTimer>(*rig.form, "Timer2");
    QVERIFY(timer1 && timer2);
    QVERIFY(!timer1->isEnabled());
    // Both intervals are in milliseconds and are set although the timers are off, so enabling one
    // is enough to start it at this rate.
    QCOMPARE(timer1->interval(), 1000);
    QVERIFY(!timer2->isEnabled());
    QCOMPARE(timer2->interval(), 100);
}

void TstMainWindow::tabOrder() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    QCOMPARE(QApplication::focusWidget(), control(form, "ButtonADC"));

    // The list starts with the control after ButtonADC, which has the focus at the start, and ends
    // with ButtonADC itself. Its 5 + 10 + 12 = 27 stops thus prove that the round is closed and
    // that no other control takes part.
    QStringList expected{"ButtonADCOFF", "ButtonConnect", "PortName", "ButtonInfo", "Memo1"};
    expected << pinBoxNames();
    expected << QStringList{"ListBox1",       "Button1",   "ListBox2",     "ButtonPowerON",
                            "ButtonPowerOFF", "ButtonPWM", "TrackBar1",    "TrackBar2",
                            "TrackBar3",      "TrackBar4", "ButtonPWMOFF", "ButtonADC"};
    QStringList visited;
    for (int step = 0; step < expected.size(); ++step) {
        // Each Tab goes to whichever control has the focus now, as a real key would. A control
        // that kept the key for itself, as a text edit can do by inserting a tab, would show up
        // twice in a row here.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);

    // Shift+Tab goes back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), control(form, "ButtonPWMOFF"));

    // Passing through changed nothing.
    QCOMPARE(control<QPlainTextEdit>(form, "Memo1")->toPlainText(), QStringLiteral("Memo1"));
    // Lists can select a row merely by getting the focus. Here that must not happen, since a
    // selection would look like a choice the user never made.
    QCOMPARE(updateIntervalIndex(form), -1);
    QCOMPARE(outputPowerIndex(form), -1);
}

void TstMainWindow::eventsReachTheirHandlers_data() {
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<QStringList>("handlers");

    // ButtonHandlers pairs each button's object name with its handler's name, so a pair added to
    // that table gets its own click test here.
    for (const auto& [button, handler] : quorvane::testing::ButtonHandlers) {
        QTest::newRow(qPrintable(QStringLiteral("click %1").arg(QLatin1String(button))))
            << clickButton(QString::fromLatin1(button)) << QStringList{handler};
    }
    QTest::newRow("space on ADC ON")
        << keysOn("ButtonADC", {Qt::Key_Space}) << QStringList{"ButtonADCClick"};

    QTest::newRow("one key typed in the port box")
        << typeInto("PortName", "7") << QStringList{"PortNameChange"};
    // End puts the cursor behind the last character, so that Backspace has something to delete. It
    // changes no text itself, which is why two keys lead to a single call.
    QTest::newRow("backspace in the port box")
        << keysOn("PortName", {Qt::Key_End, Qt::Key_Backspace}) << QStringList{"PortNameChange"};
    QTest::newRow("port box set by the program")
        << Gesture([](TForm1& form) { setPortName(form, QStringLiteral("COM3")); })
        << QStringList{"PortNameChange"};
    // The box already holds \"COM1\" at the start, so setting it again is no change and the
    // expected list is empty.
    QTest::newRow("port box set to the text it has")
        << Gesture([](TForm1& form) { setPortName(form, QStringLiteral("COM1")); })
        << QStringList{};

    QTest::newRow("click an output power item")
        << clickList("ListBox2", 1) << QStringList{"ListBox2Click"};
    // A click in the empty area selects nothing, yet the handler must run all the same, so it can
    // be called with no row chosen.
    QTest::newRow("click below the output power items")
        << clickList("ListBox2", -1) << QStringList{"ListBox2Click"};
    QTest::newRow("click an interval item")
        << clickList("ListBox1", 4) << QStringList{"ListBox1Click"};
    QTest::newRow("click below the interval items")
        << clickList("ListBox1", -1) << QStringList{"ListBox1Click"};
    // Choosing a row with the keyboard has to run the same handler as a click.
    QTest::newRow("key down in the interval list")
        << keysOn("ListBox1", {Qt::Key_Down}) << QStringList{"ListBox1Click"};

    QTest::newRow("slider key right")
        << keysOn("TrackBar1", {Qt::Key_Right}) << QStringList{"ButtonPWMClick"};
    QTest::newRow("slider set by the program")
        << Gesture([](TForm1& form) { control<QSlider>(form, "TrackBar3")->setValue(42); })
        << QStringList{"ButtonPWMClick"};
}

void TstMainWindow::eventsReachTheirHandlers() {
    QFETCH(Gesture, gesture);
    QFETCH(QStringList, handlers);

    FormRig<RecordingForm> rig;
    // Calls made while the form is being shown would be recorded as well, and the comparison below
    // covers the whole list. It therefore fails on a missing, an extra or an early call, not just
    // on a wrong one.
    showAndActivate(*rig.form);
    gesture(*rig.form);
    QCOMPARE(rig.form->calls, handlers);
}

void TstMainWindow::slidersRunPwmHandlerOncePerChange_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<int>("changes");

    for (const QString& name : sliderNames()) {
        // Two steps up from 0 and one back down are three changes of value. End jumps to the
        // maximum in one change, and Left at 0 leaves the value as it is, so it must run no
        // handler at all.
        QTest::newRow(qPrintable(name + QStringLiteral(": right, right, left")))
            << name << keysOn(name, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}) << 3;
        QTest::newRow(qPrintable(name + QStringLiteral(": end")))
            << name << keysOn(name, {Qt::Key_End}) << 1;
        QTest::newRow(qPrintable(name + QStringLiteral(": left at the minimum")))
            << name << keysOn(name, {Qt::Key_Left}) << 0;
    }
    QTest::newRow("TrackBar1: past its maximum of 100")
        << QStringLiteral("TrackBar1") << Gesture([](TForm1& form) {
               auto* slider = control<QSlider>(form, "TrackBar1");
               slider->setValue(255); // kept at 100: one change
               slider->setValue(100); // no change
           })
        << 1;
    QTest::newRow("TrackBar2: click in the groove")
        << QStringLiteral("TrackBar2") << Gesture([](TForm1& form) {
               auto* slider = control<QSlider>(form, "TrackBar2");
               // initFrom fills in only what all widgets share, so the range, orientation and
               // ticks are copied over by hand. The style needs them to work out where the groove
               // lies.
               QStyleOptionSlider option;
               option.initFrom(slider);
               option.orientation = slider->orientation();
               option.minimum = slider->minimum();
               option.maximum = slider->maximum();
               option.tickPosition = slider->tickPosition();
               option.tickInterval = slider->tickInterval();
               const QRect groove = slider->style()->subControlRect(
                   QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
               // The slider stands at 0 with its handle at the left, so a point 10 px from the
               // groove's right end hits the groove and not the handle. Press and release follow
               // at once, giving one move.
               QTest::mouseClick(slider, Qt::LeftButton, {},
                                 QPoint(groove.right() - 10, groove.center().y()));
           })
        << 1;
}

void TstMainWindow::slidersRunPwmHandlerOncePerChange() {
    QFETCH(QString, slider);
    QFETCH(Gesture, gesture);
    QFETCH(int, changes);

    FormRig<RecordingForm> rig;
    showAndActivate(*rig.form);
    // The spy counts the slider's own signal, apart from the handler calls. Requiring both to
    // equal `changes` tells a slider that moved too often from a handler that ran too often. For 0
    // changes the expected list is empty.
    QSignalSpy moved(control<QSlider>(*rig.form, slider), &QSlider::valueChanged);
    gesture(*rig.form);
    QCOMPARE(moved.count(), changes);
    QCOMPARE(rig.form->calls, QStringList(changes, QStringLiteral("ButtonPWMClick")));
}

void TstMainWindow::timerTicksReachTheirHandlers_data() {
    QTest::addColumn<QString>("timer");
    QTest::addColumn<QString>("handler");
    QTest::newRow("Timer1") << QStringLiteral("Timer1") << QStringLiteral("Timer1Timer");
    QTest::newRow("Timer2") << QStringLiteral("Timer2") << QStringLiteral("Timer2Timer");
}

void TstMainWindow::timerTicksReachTheirHandlers() {
    QFETCH(QString, timer);
    QFETCH(QString, handler);

    FormRig<RecordingForm> rig;
    auto* poll = control<PollTimer>(*rig.form, timer);
    // Five milliseconds in place of the form's own interval keep the test short. The two ticks
    // asked for below show that the timer repeats, and the 2000 ms limit is only there for a slow
    // machine.
    poll->setInterval(5);
    poll->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.form->calls.size() >= 2, 2000);
    // Stopped before comparing, so that no further tick adds to the list. The expected list takes
    // its length from the recorded one, which leaves only one question: whether every call went to
    // this timer's handler.
    poll->setEnabled(false);
    QCOMPARE(rig.form->calls, QStringList(rig.form->calls.size(), handler));
}

void TstMainWindow::pinBoxesAndMemoChangeNothingElse_data() {
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<QString>("changed");

    // The second column is the single key that may differ between the two snapshots, so it must be
    // the control's object name as snapshot() uses it.
    QTest::newRow("click Pin1") << clickButton("Pin1") << QStringLiteral("Pin1");
    QTest::newRow("click Pin7") << clickButton("Pin7") << QStringLiteral("Pin7");
    QTest::newRow("space on Pin10") << keysOn("Pin10", {Qt::Key_Space}) << QStringLiteral("Pin10");
    QTest::newRow("typing in Memo1") << Gesture([](TForm1& form) {
        QWidget* memo = control(form, "Memo1");
        QTest::keyClicks(memo, "hello there");
        QTest::keyClick(memo, Qt::Key_Return);
    }) << QStringLiteral("Memo1");
}

void TstMainWindow::pinBoxesAndMemoChangeNothingElse() {
    QFETCH(Gesture, gesture);
    QFETCH(QString, changed);

    FormRig<RecordingForm> rig;
    showAndActivate(*rig.form);
    // Taken after the window is shown and active, so that changes caused by showing it are not
    // blamed on the gesture.
    const auto before = snapshot(*rig.form);
    gesture(*rig.form);
    // Exactly one entry may change. The checks after it cover what a snapshot cannot show: that no
    // recorded handler ran and that the line was neither opened nor written to.
    QCOMPARE(changedKeys(before, snapshot(*rig.form)), QStringList{changed});
    QVERIFY(rig.form->calls.isEmpty());
    QVERIFY(rig.line->sent().empty());
    QCOMPARE(rig.line->openCount(), 0);
}

void TstMainWindow::windowFontIsTheFixedOne() {
    FormRig<> rig;
    // QFontInfo describes the font really in use, while QFont only repeats what was asked for. A
    // missing font that the system has replaced with another is therefore noticed here.
    const QFontInfo info(rig.form->font());
    QCOMPARE(info.family(), QString::fromLatin1(quorvane::app::WindowFontFamily));
    QCOMPARE(info.pixelSize(), quorvane::app::WindowFontPixelSize);
    // The application's font is the same, for the message box.
    QCOMPARE(QFontInfo(QApplication::font()).family(), info.family());
}

void TstMainWindow::textsFitTheirControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // Control and text together form the tag, which keeps the rows apart where one control is
    // measured with several texts.
    const auto row = [](const QString& name, const QString& text) {
        QTest::newRow(qPrintable(name + QStringLiteral(": ") + text)) << name << text;
    };
    // This button's caption changes with the connection, so both texts have to fit the same 75 px
    // button.
    for (const QString& caption : {ConnectCaption, DisconnectCaption})
        row(QStringLiteral("ButtonConnect"), caption);
    const std::pair<const char*, const char*> captions[] = {
        {"ButtonInfo", "Info"},
        {"ButtonPWM", "PWM ON"},
        {"ButtonPWMOFF", "PWM Off"},
        {"Button1", "Update Now"},
        {"ButtonPowerON", "Power ON"},
        {"ButtonPowerOFF", "Power OFF"},
        {"ButtonADC", "ADC ON"},
        {"ButtonADCOFF", "ADC OFF"},
        {"Label11", "Update Interval"},
        {"Label12", "Output power"},
        {"Label23", "DC"},
        {"Label24", "F"},
        {"Label25", "MSB"},
        {"Label26", "LSB"},
        {"Pin1", "Brown"},
        {"Pin2", "Red"},
        {"Pin3", "Orange"},
        {"Pin4", "Yellow"},
        {"Pin5", "Green"},
        {"Pin6", "Blue"},
        {"Pin7", "Purple"},
        {"Pin8", "Gray"},
        {"Pin9", "White"},
        {"Pin10", "Black"},
        {"Label1", " [GND] "},
        {"Label2", " [3V3] "},
        {"Label3", " [5V] "},
        {"Label4", " [ADC] "},
        {"Label5", " [VPU] "},
        {"Label6", " [AUX] "},
        {"Label7", " [CLK] "},
        {"Label8", " MOSI "},
        {"Label9", " [CS] "},
        {"Label10", " MISO "},
        {"ListBox2", "Power ON"},
        {"ListBox2", "Power OFF"},
        {"ListBox1", "N/A"},
        {"ListBox1", "0.1 sec"},
        {"ListBox1", "0.25 sec"},
        {"ListBox1", "0.5 sec"},
        {"ListBox1", "1 sec"},
        {"ListBox1", "2 sec"},
        {"ListBox1", "5 sec"},
        {"ListBox1", "10 sec"},
    };
    for (const auto& [name, text] : captions)
        row(QString::fromLatin1(name), QString::fromLatin1(text));
    // Labels 13 to 22 are the pin table's right-hand column: the first three rows are power pins,
    // the other seven outputs.
    for (int n = 13; n <= 22; ++n)
        row(QStringLiteral("Label%1").arg(n),
            n <= 15 ? QStringLiteral(" POWER ") : QStringLiteral(" OUTPUT "));
    for (const QString& text :
         {Disconnected, Connecting, Connected, Disconnecting, CouldNotConnect})
        row(QStringLiteral("LinkPanel"), text);
    // The two panels are tried with the program's own fixed messages. Replies from the device can
    // have any length and are not part of this check; longMessageKeepsTheBarsLayout covers long
    // texts.
    for (const QString& text : {FailedBinaryMode, SwitchingOut, NotConnected, Switching})
        row(QStringLiteral("MessagePanel"), text);
}

void TstMainWindow::textsFitTheirControls() {
    QFETCH(QString, name);
    QFETCH(QString, text);

    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    QWidget* widget = control(form, name);
    QVERIFY(widget);

    QRect area;
    // A list already holds its items, so the text is looked up there and measured in its own row.
    // In the other controls the text is put in first, because some of these captions appear only
    // while the program runs.
    if (auto* list = qobject_cast<ClickListBox*>(widget)) {
        area = itemTextArea(*list, text);
    } else {
        if (name == QLatin1String("LinkPanel"))
            linkPanel(form).setText(text);
        else if (name == QLatin1String("MessagePanel"))
            messagePanel(form).setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text); // a caption the program sets later
        // For a plain label nothing was set above, so this also shows that the table's text is the
        // one the label really has.
        QCOMPARE(shownText(*widget), text);
        area = captionArea(*widget);
    }
    QVERIFY2(area.isValid(), "no caption area");

    const QFontMetrics metrics(widget->font());
    // Widths are worth comparing only in the intended font, so a substitute font fails here before
    // any measuring.
    QCOMPARE(QFontInfo(widget->font()).family(),
             QString::fromLatin1(quorvane::app::WindowFontFamily));
    // The advance includes leading and trailing spaces, so \" [GND] \" is measured with both of
    // its blanks, as it is drawn.
    const int needed = metrics.horizontalAdvance(text);
    QVERIFY2(needed <= area.width(),
             qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed).arg(area.width())));
    QVERIFY2(
        metrics.height() <= area.height(),
        qPrintable(
            QStringLiteral("needs %1 px high, has %2").arg(metrics.height()).arg(area.height())));
}

void TstMainWindow::statusPanelsShowPlainText_data() {
    QTest::addColumn<QByteArray>("reply"); // the device's reply to a power command
    QTest::addColumn<QString>("shown");    // its lines, one byte one character
    QTest::newRow("markup") << QByteArray("<b>Bus Pirate</b> &amp; <i>x</i>\r\n")
                            << QStringLiteral("<b>Bus Pirate</b> &amp; <i>x</i>");
    QTest::newRow("lone angle bracket") << QByteArray("a < b\r\n") << QStringLiteral("a < b");
    // Three things in one row: control bytes are kept, byte 0xFF becomes the character U+00FF, and
    // the line ends are dropped, so that \"v3.\" and its odd bytes run straight into the \"ok\" of
    // the next line.
    QTest::newRow("device bytes") << QByteArray("v3.\x01\x7f\xff\r\nok\r\n")
                                  << QStringLiteral("v3.\u0001\u007f\u00ffok");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TstMainWindow::statusPanelsShowPlainText() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);

    FormRig<> rig;
    TForm1& form = *rig.form;
    ScriptedDevice device = bitbangDevice();
    device.attach(*rig.line);
    showAndActivate(form);
    click(form, "ButtonConnect");
    QVERIFY(rig.connected());
    // The replies are changed only after the link is up, so that connecting still runs on those
    // bitbangDevice() provides.
    device.replies.erase(0x00); // the command's length prefix gets no "BBIO1"
    device.replies['W'] = reply.toStdString();

    // The exchange paints the device's reply at once; the handler's own text
    // after it waits for the event loop, so the screen still shows the reply.
    clickListRow(form, "ListBox2", 0); // "Power ON"
    QLabel& message = messagePanel(form);
    // No event may be processed between the click and this grab, or the handler's later text would
    // be painted over the reply.
    QCOMPARE(onScreen(message), plainTextDrawing(message, shown));

    // The link panel shows only the program's own texts; drawn the same way.
    QLabel& link = linkPanel(form);
    link.setText(shown);
    // setText alone only schedules a paint. repaint() draws at once, so the grab below sees the
    // new text.
    link.repaint();
    QCOMPARE(onScreen(link), plainTextDrawing(link, shown));
}

void TstMainWindow::longMessageKeepsTheBarsLayout() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    auto* bar = control<QStatusBar>(form, "StatusBar1");
    auto* link = control<QLabel>(form, "LinkPanel");
    const QRect barBefore = clientGeometry(form, *bar);
    const QRect linkBefore = link->geometry();

    // By default a label asks for room for its whole text, so 3000 characters could push the link
    // panel aside or widen the window. The sizes taken before must all still hold afterwards.
    messagePanel(form).setText(QString(3000, QLatin1Char('x')));
    QApplication::processEvents(); // let the layout react, if it would
    QCOMPARE(form.size(), ClientSize);
    QCOMPARE(clientGeometry(form, *bar), barBefore);
    QCOMPARE(link->geometry(), linkBefore);
    QCOMPARE(linkText(form), Disconnected);
}

void TstMainWindow::repaintStatusBarPaintsAtOnce() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    // The paints that come with showing the window must be over before the counter is installed,
    // or the check for 0 paints would count them.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::processEvents();

    PaintCounter counter;
    QWidget* watched[] = {control(form, "StatusBar1"), control(form, "LinkPanel"),
                          control(form, "MessagePanel")};
    for (QWidget* widget : watched)
        widget->installEventFilter(&counter);

    // A text alone waits for the event loop ...
    linkPanel(form).setText(Connecting);
    for (QWidget* widget : watched)
        QCOMPARE(counter.paints[widget], 0);
    // ... the handler's repaint paints the whole bar before the click returns
    // (the "Info" click without a link sets its message and repaints).
    click(form, "ButtonInfo");
    // At least one paint is required, not exactly one, as the handler may cause several before the
    // click returns.
    for (QWidget* widget : watched)
        QVERIFY2(counter.paints[widget] >= 1, qPrintable(widget->objectName()));
}

void TstMainWindow::readingBarScale_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<QByteArray>("answer"); // the device's two bytes, high first
    QTest::addColumn<int>("shown");

    // The two bytes form one number: 0x01 0xFF is 511, 0x02 0x00 is 512. The explicit length of 2
    // is needed because a zero byte would otherwise end the string. Each `before` differs from
    // `shown`, so a tick that did nothing would fail.
    QTest::newRow("0") << 100 << QByteArray("\x00\x00", 2) << 0;
    QTest::newRow("511, just short of full") << 0 << QByteArray("\x01\xFF", 2) << 511;
    QTest::newRow("512, full") << 0 << QByteArray("\x02\x00", 2) << 512;
    QTest::newRow("1023, full") << 300 << QByteArray("\x03\xFF", 2) << 512;
    QTest::newRow("65535, full") << 300 << QByteArray("\xFF\xFF", 2) << 512;
    QTest::newRow("no answer, empty") << 300 << QByteArray() << 0;
}

void TstMainWindow::readingBarScale() {
    QFETCH(int, before);
    QFETCH(QByteArray, answer);
    QFETCH(int, shown);

    FormRig<> rig;
    TForm1& form = *rig.form;
    ScriptedDevice device = bitbangDevice();
    // An empty answer is played by removing the reply altogether, so the request goes unanswered
    // and the bar must fall back to 0 instead of keeping its old value.
    if (answer.isEmpty())
        device.replies.erase(0x14);
    else
        device.replies[0x14] = answer.toStdString();
    device.attach(*rig.line);
    click(form, "ButtonConnect");
    QVERIFY(rig.connected());

    QProgressBar& bar = readingBar(form);
    bar.setValue(before);
    QCOMPARE(bar.value(), before);
    // Emitting the signal directly runs the tick's handler without starting the timer or waiting
    // for it, so exactly one reading takes place before the check.
    emit timer2(form).timeout(); // one tick of the voltage poll
    QCOMPARE(bar.value(), shown);
    QVERIFY(!bar.isTextVisible());
}

void TstMainWindow::readingBarPaintsEachReadingOnce_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("paints");

    // `paints` is 1 whenever the bar's value really changes and 0 when it does not. In the last
    // row 1023 is cut to 512, which the bar already shows, so nothing is left to paint.
    QTest::newRow("a new reading") << 0 << 300 << 1;
    QTest::newRow("a step too small for QProgressBar to repaint") << 300 << 302 << 1;
    QTest::newRow("down to 0") << 300 << 0 << 1;
    QTest::newRow("the same reading") << 300 << 300 << 0;
    QTest::newRow("above the maximum, still full") << 512 << 1023 << 0;
}

void TstMainWindow::readingBarPaintsEachReadingOnce() {
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(int, paints);

    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    auto* bar = control<quorvane::app::ReadingBar>(form, "ProgressBar1");
    // Brings the bar to its starting value and paints it, so the paints counted later belong to
    // the new reading alone.
    bar->setValue(before);
    bar->paintNow();
    QCoreApplication::processEvents(); // nothing left pending from the set-up

    // Every paint of the bar while the reading is shown, with the value it
    // painted; the window clamps a reading to the bar's range as here.
    QList<int> painted;
    // Noting the value at each paint, and not just the number of paints, catches a bar that paints
    // once but still with the old reading.
    const PaintWatch watch(*bar, [&] { painted << bar->value(); });
    bar->setValue(std::min(value, bar->maximum()));
    bar->paintNow();
    QCOMPARE(painted.size(), paints);
    for (const int shown : painted)
        QCOMPARE(shown, std::min(value, 512));
}

void TstMainWindow::messageBoxShowsPlainText() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    // The text holds tags, an ampersand and a CR LF, and must come out unchanged. In the reply it
    // follows a single byte 0x01, which is not part of what the box shows.
    const QString text = QStringLiteral("<b>Bus Pirate v3b</b>\r\nFirmware v5.10 & <i>more</i>");
    ScriptedDevice device = bitbangDevice();
    // Appended, not `"\x01" + ...`: GCC 12 falsely warns (-Wrestrict) there at -O2.
    device.replies[0x0F] = std::string(1, '\x01').append(text.toStdString());
    device.attach(*rig.line);
    click(form, "ButtonConnect");
    QVERIFY(rig.connected());

    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // The click below does not return while the box is open, so the box has to be read and closed
    // from inside its own event loop. The timer is set only after connecting, so that events
    // processed on the way cannot fire it before there is a box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box the variables keep their starting values and the comparison of `shown`
        // fails, where using the pointer would crash the test.
        if (!box)
            return;
        shown = box->text();
        format = box->textFormat();
        buttons = box->standardButtons();
        modal = box->isModal();
        // Pressed last, as everything has to be read while the box is open. This click also lets
        // the handler, and with it the click on ButtonInfo, return.
        box->button(QMessageBox::Ok)->click();
    });
    click(form, "ButtonInfo"); // returns once the box is closed
    QCOMPARE(shown, text);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

void TstMainWindow::closingSendsNothing() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showAndActivate(form);
    // close() returns true only if the form accepts the event, so a form that refused to close or
    // asked first would fail here. No link was made in this test, hence nothing may be opened or
    // sent on the way out either.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QVERIFY(rig.line->sent().empty());
    QCOMPARE(rig.line->openCount(), 0);
}

// Supplies main(), which creates the QApplication and runs the slots. The .moc include after it is
// needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
