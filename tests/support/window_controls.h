#pragma once

// The main window seen from outside, as a user's tools see it: every control
// is found by the object name the Designer form (or the window, for the status
// panels and timers) gives it. Tests read and drive the window only through
// these, never through members of the window class.

#include "app/click_list_box.h"
#include "app/poll_timer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QString>
#include <QTest>
#include <QWidget>

namespace quorvane::testing {

// The child named `name` of type W. A window without it is a broken rig, not
// a failed check: the test program stops there, naming the control.
template <class W = QWidget> W* control(const QObject& window, const QString& name) {
    W* found = window.findChild<W*>(name);
    if (found == nullptr)
        qFatal("no control named %s of the type asked for", qPrintable(name));
    return found;
}
template <class W = QWidget> W* control(const QObject& window, const char* name) {
    return control<W>(window, QString::fromLatin1(name));
}

// --- status bar: panel 0 the link, panel 1 the last message ------------------
inline QLabel& linkPanel(const QObject& window) {
    return *control<QLabel>(window, "LinkPanel");
}
inline QLabel& messagePanel(const QObject& window) {
    return *control<QLabel>(window, "MessagePanel");
}
inline QString linkText(const QObject& window) {
    return linkPanel(window).text();
}
inline QString messageText(const QObject& window) {
    return messagePanel(window).text();
}

// --- the connect button's caption: "Connect" or "Disconnect" -----------------
inline QString connectCaption(const QObject& window) {
    return control<QAbstractButton>(window, "ButtonConnect")->text();
}

// --- voltage bar ----------------------------------------------------------------
inline QProgressBar& readingBar(const QObject& window) {
    return *control<QProgressBar>(window, "ProgressBar1");
}

// --- lists: the selected index, -1 when none ------------------------------------
inline int outputPowerIndex(const QObject& window) { // "Output power"
    return control<app::ClickListBox>(window, "ListBox2")->selectedIndex();
}
inline int updateIntervalIndex(const QObject& window) { // "Update Interval"
    return control<app::ClickListBox>(window, "ListBox1")->selectedIndex();
}

// --- timers -----------------------------------------------------------------------
inline app::PollTimer& timer1(const QObject& window) { // the pin poll
    return *control<app::PollTimer>(window, "Timer1");
}
inline app::PollTimer& timer2(const QObject& window) { // the voltage poll
    return *control<app::PollTimer>(window, "Timer2");
}

// --- port box -------------------------------------------------------------------
inline QLineEdit& portBox(const QObject& window) {
    return *control<QLineEdit>(window, "PortName");
}
// An edit like the user's: the box's change handler runs.
inline void setPortName(const QObject& window, const QString& name) {
    portBox(window).setText(name);
}

// --- gestures ---------------------------------------------------------------------
// A button's click, as its keyboard shortcut or a screen reader makes it.
inline void click(const QObject& window, const char* button) {
    control<QAbstractButton>(window, button)->click();
}
// A left mouse press and release on a button, as a user makes it.
inline void mouseClick(const QObject& window, const char* button) {
    QTest::mouseClick(control<QAbstractButton>(window, button), Qt::LeftButton);
}

// A left click on a list's row, or on the empty area below its items (row -1),
// as a user makes it.
inline void clickListRow(const QObject& window, const char* list, int row) {
    auto* box = control<app::ClickListBox>(window, list);
    QPoint at;
    if (row < 0) {
        const QRect last = box->visualItemRect(box->item(box->count() - 1));
        at = {box->viewport()->width() / 2, last.bottom() + 3};
    } else {
        at = box->visualItemRect(box->item(row)).center();
    }
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, at);
}

// The gestures that deselect a row of an ordinary list: Ctrl with a click on
// `row`, or Ctrl+Space from the keyboard on the current row (where the last
// click left it).
inline void ctrlToggleListRow(const QObject& window, const char* list, int row, bool byKeyboard) {
    auto* box = control<app::ClickListBox>(window, list);
    if (byKeyboard) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space, Qt::ControlModifier);
    } else {
        QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          box->visualItemRect(box->item(row)).center());
    }
}

} // namespace quorvane::testing
