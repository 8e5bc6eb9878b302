// The window as assistive tools see it through Qt's accessibility layer (the
// layer that AT-SPI on Linux and UI Automation on Windows both read): every
// control a person can reach has a name that says what it is and the role of
// its kind, labels are tied to what they label, the voltage bar reads in volts,
// a failed connect's reason is reachable without a mouse, and every action
// works from the keyboard, and every page's readout is read as what it shows. That changes reach a
// screen reader as events needs an active accessibility bridge, which the offscreen platform lacks:
// the AT-SPI suite (tests/a11y) checks them on a real display.

#include "app/appearance.h"
#include "app/pages/board_test_page.h"
#include "app/pages/frequency_page.h"
#include "app/pages/history_model.h"
#include "app/pages/history_view.h"
#include "app/pages/pins_page.h"
#include "app/pages/scope_page.h"
#include "app/reading_bar.h"
#include "sim/bus_pirate_model.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>

using quorvane::sim::BusPirateModel;
using quorvane::sim::StartState;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

QAccessibleInterface& accessible(QObject& object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&object);
    if (iface == nullptr)
        qFatal("%s has no accessible interface", qPrintable(object.objectName()));
    return *iface;
}

QString nameOf(QObject& object) {
    return accessible(object).text(QAccessible::Name);
}

void showAndActivate(QWidget& window) {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// The emulated device's model answering on the scripted line, already in
// binary bitbang mode so that a connect is immediate.
void answerAsTheDevice(ScriptedLine& line, BusPirateModel& model) {
    line.setResponder([&model](std::uint8_t byte, ScriptedLine& l) {
        for (const quorvane::sim::Output& out : model.feed(byte))
            l.arrive(out.bytes, out.delay);
    });
}

using Gesture = std::function<void(QWidget&)>;
Gesture key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return [k, modifiers](QWidget& widget) { QTest::keyClick(&widget, k, modifiers); };
}

// A page made standalone and brought to show something in its readouts.
using PageShowing = std::function<std::unique_ptr<QWidget>()>;

template <typename Page> PageShowing page(std::function<void(Page&)> show) {
    return [show] {
        auto made = std::make_unique<Page>();
        show(*made);
        return made;
    };
}

// The history's view over a model of its own, which it keeps alive.
class HistoryOnItsModel : public QWidget {
public:
    HistoryOnItsModel() { view_.resize(600, quorvane::app::HistoryView::PreferredHeight); }
    quorvane::app::HistoryModel model;

private:
    quorvane::app::HistoryView view_{model, this};
};

} // namespace

Q_DECLARE_METATYPE(PageShowing)
Q_DECLARE_METATYPE(QAccessible::Role)
Q_DECLARE_METATYPE(Gesture)

class TstAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void controls_data();
    void controls();
    void everyReachableControlIsNamed();
    void labelsAreTiedToTheirControls_data();
    void labelsAreTiedToTheirControls();

    void readingBarReadsInVolts_data();
    void readingBarReadsInVolts();

    void failedConnectTellsWhyWithoutAMouse();

    void readoutsReadWhatTheyShow_data();
    void readoutsReadWhatTheyShow();

    void buttonsClickFromTheKeyboard_data();
    void buttonsClickFromTheKeyboard();
    void keysDriveListsAndSliders_data();
    void keysDriveListsAndSliders();
    void infoBoxClosesFromTheKeyboard_data();
    void infoBoxClosesFromTheKeyboard();
};

void TstAccessibility::initTestCase() {
    quorvane::app::applyAppearance();
    QLocale::setDefault(QLocale::c()); // "1.93 V", whatever the machine's locale
}

void TstAccessibility::controls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    // Words the description must hold (empty: no description asked for).
    QTest::addColumn<QStringList>("described");

    const auto row = [](const char* control, QAccessible::Role role, const QString& name,
                        const QStringList& described = {}) {
        QTest::newRow(control) << QString::fromLatin1(control) << role << name << described;
    };
    using R = QAccessible::Role;
    row("PortName", R::EditableText, PortBoxName, {"COM", "/dev/"});
    row("ButtonConnect", R::Button, ConnectCaption);
    row("ButtonInfo", R::Button, InfoCaption, {"version"});
    row("ButtonPWM", R::Button, PwmOnCaption, {"PWM"});
    row("ButtonPWMOFF", R::Button, PwmOffCaption, {"PWM"});
    row("ListBox2", R::List, OutputPowerCaption, {"power"});
    row("ListBox1", R::List, UpdateIntervalCaption, {"pin"});
    row("Button1", R::Button, UpdateNowCaption, {"pin"});
    row("ButtonPowerON", R::Button, PowerOnCaption, {"on"});
    row("ButtonPowerOFF", R::Button, PowerOffCaption, {"off"});
    row("Memo1", R::EditableText, MemoName);
    // Each pin box: the pin's name and direction first, then the wire colour.
    row("Pin1", R::CheckBox, Pin1Name);
    row("Pin2", R::CheckBox, Pin2Name);
    row("Pin3", R::CheckBox, Pin3Name);
    row("Pin4", R::CheckBox, Pin4Name);
    row("Pin5", R::CheckBox, Pin5Name);
    row("Pin6", R::CheckBox, Pin6Name, {"high"});
    row("Pin7", R::CheckBox, Pin7Name, {"high"});
    row("Pin8", R::CheckBox, Pin8Name, {"high"});
    row("Pin9", R::CheckBox, Pin9Name, {"high"});
    row("Pin10", R::CheckBox, Pin10Name, {"high"});
    // Each slider: what it sets, and its range.
    row("TrackBar1", R::Slider, DutyHighName, {"0 to 100"});
    row("TrackBar2", R::Slider, DutyLowName, {"0 to 255"});
    row("TrackBar3", R::Slider, PeriodHighName, {"0 to 255"});
    row("TrackBar4", R::Slider, PeriodLowName, {"0 to 255"});
    row("ButtonADC", R::Button, AdcOnCaption, {"voltage"});
    row("ButtonADCOFF", R::Button, AdcOffCaption, {"voltage"});
    row("ProgressBar1", R::ProgressBar, ReadingBarName, {"3.3 V"});
    // The status panels are read as their texts.
    row("LinkPanel", R::StaticText, Disconnected, {"link"});
    row("MessagePanel", R::StaticText, QString(), {"message"});
}

void TstAccessibility::controls() {
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QStringList, described);

    FormRig<> rig;
    QAccessibleInterface& iface = accessible(*quorvane::testing::control(*rig.form, control));
    QCOMPARE(iface.role(), role);
    QCOMPARE(iface.text(QAccessible::Name), name);
    const QString description = iface.text(QAccessible::Description);
    for (const QString& word : described)
        QVERIFY2(description.contains(word, Qt::CaseInsensitive), qPrintable(description));
    // The window says what it is, too.
    QCOMPARE(accessible(*rig.form).text(QAccessible::Name),
             QStringLiteral("Quorvane - the Bus Pirate GUI"));
}

void TstAccessibility::everyReachableControlIsNamed() {
    FormRig<> rig;
    showAndActivate(*rig.form);
    int reachable = 0;
    for (QWidget* widget : rig.form->findChildren<QWidget*>()) {
        if (!widget->isVisible() || (widget->focusPolicy() & Qt::TabFocus) == 0)
            continue;
        ++reachable;
        const QString what = widget->objectName();
        QVERIFY2(!nameOf(*widget).isEmpty(), qPrintable(what + QStringLiteral(" has no name")));
        // Named with care, not by accident: the control has a row in the table.
        bool listed = false;
        for (const char* row :
             {"PortName", "ButtonConnect", "ButtonInfo", "ButtonPWM", "ButtonPWMOFF", "ListBox2",
              "ListBox1", "Button1", "ButtonPowerON", "ButtonPowerOFF", "Memo1", "TrackBar1",
              "TrackBar2", "TrackBar3", "TrackBar4", "ButtonADC", "ButtonADCOFF"})
            listed = listed || what == QLatin1String(row);
        listed = listed || what.startsWith(QLatin1String("Pin"));
        QVERIFY2(listed, qPrintable(what + QStringLiteral(" is reachable but not in the table")));
    }
    QCOMPARE(reachable, 27); // every control of the tab order but the bar
}

void TstAccessibility::labelsAreTiedToTheirControls_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("control");
    QTest::newRow("Output power") << QStringLiteral("Label12") << QStringLiteral("ListBox2");
    QTest::newRow("Update Interval") << QStringLiteral("Label11") << QStringLiteral("ListBox1");
    for (int pin = 1; pin <= 10; ++pin) {
        const QString box = QStringLiteral("Pin%1").arg(pin);
        QTest::addRow("pin label of %s", qPrintable(box))
            << QStringLiteral("Label%1").arg(pin) << box;
        QTest::addRow("role label of %s", qPrintable(box))
            << QStringLiteral("Label%1").arg(pin + 12) << box;
    }
}

void TstAccessibility::labelsAreTiedToTheirControls() {
    QFETCH(QString, label);
    QFETCH(QString, control);

    FormRig<> rig;
    QObject* labelled = quorvane::testing::control(*rig.form, control);
    QObject* labelling = quorvane::testing::control(*rig.form, label);
    // The label says which control it labels, so a reader can tie the two.
    bool tied = false;
    for (const auto& [iface, relation] : accessible(*labelling).relations(QAccessible::Labelled))
        tied = tied || iface->object() == labelled;
    QVERIFY(tied);
}

void TstAccessibility::readingBarReadsInVolts_data() {
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("volts");
    // 1024 steps are 6.6 V; the bar is full at 512, the voltage goes on.
    QTest::newRow("nothing") << 0 << 0 << QStringLiteral("0.00 V");
    QTest::newRow("one step") << 1 << 1 << QStringLiteral("0.01 V");
    QTest::newRow("a third of the bar") << 155 << 155 << QStringLiteral("1.00 V");
    QTest::newRow("3.3 V fills the bar") << 512 << 512 << QStringLiteral("3.30 V");
    QTest::newRow("past the bar") << 1023 << 512 << QStringLiteral("6.59 V");
    QTest::newRow("largest reading") << 65535 << 512 << QStringLiteral("422.39 V");
}

void TstAccessibility::readingBarReadsInVolts() {
    QFETCH(int, reading);
    QFETCH(int, bar);
    QFETCH(QString, volts);

    BusPirateModel model(StartState::Bitbang);
    model.setProbeValue(static_cast<std::uint16_t>(reading));
    FormRig<> rig;
    answerAsTheDevice(*rig.line, model);
    if (reading > 1023) // past what the model's converter gives: the bytes themselves
        rig.line->setResponder([reading](std::uint8_t byte, ScriptedLine& line) {
            if (byte == 0x00)
                line.arrive("BBIO1");
            else if (byte == 0x14)
                line.arrive(
                    std::string{static_cast<char>(reading >> 8), static_cast<char>(reading)});
        });
    showAndActivate(*rig.form);
    QTest::mouseClick(control(*rig.form, "ButtonConnect"), Qt::LeftButton);
    QVERIFY(rig.connected());
    QTest::mouseClick(control(*rig.form, "ButtonADC"), Qt::LeftButton);
    emit timer2(*rig.form).timeout(); // one reading

    QProgressBar& shown = readingBar(*rig.form);
    QCOMPARE(shown.value(), bar);
    QAccessibleInterface& iface = accessible(shown);
    QCOMPARE(iface.text(QAccessible::Value), volts);
    QAccessibleValueInterface* value = iface.valueInterface();
    QVERIFY(value != nullptr);
    QCOMPARE(value->currentValue().toInt(), bar);
    QCOMPARE(value->maximumValue().toInt(), 512);

    // "ADC OFF" empties the bar, and the voltage reads nothing again.
    QTest::mouseClick(control(*rig.form, "ButtonADCOFF"), Qt::LeftButton);
    QCOMPARE(iface.text(QAccessible::Value), QStringLiteral("0.00 V"));
}

void TstAccessibility::failedConnectTellsWhyWithoutAMouse() {
    FormRig<> rig;
    showAndActivate(*rig.form);
    QWidget& button = *control(*rig.form, "ButtonConnect");
    QAccessibleInterface& buttonIface = accessible(button);
    QAccessibleInterface& panelIface = accessible(linkPanel(*rig.form));
    rig.form->setPortName(QStringLiteral("ttyQ<7>"));
    rig.line->failOpenWith(ENOENT);

    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(linkText(*rig.form), CouldNotConnect);
    // The reason, word for word as the tooltip gives it, is the description of
    // both the link panel and the focused button.
    const QString reason = buttonIface.text(QAccessible::Description);
    QVERIFY2(reason.contains(QStringLiteral("ttyQ<7>")), qPrintable(reason));
    QCOMPARE(panelIface.text(QAccessible::Description), reason);
    QVERIFY(linkPanel(*rig.form).toolTip().contains(QStringLiteral("ttyQ&lt;7&gt;")));

    // Shift+F1 on the focused button shows it on screen.
    QTest::keyClick(&button, Qt::Key_F1, Qt::ShiftModifier);
    QWidget* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->inherits("QWhatsThat"))
            shown = top;
    QVERIFY(shown != nullptr);
    QTest::keyClick(shown, Qt::Key_Escape);

    // A connect that works clears the reason everywhere.
    BusPirateModel model(StartState::Bitbang);
    rig.line->failOpenWith(0);
    answerAsTheDevice(*rig.line, model);
    QTest::keyClick(&button, Qt::Key_Space);
    QVERIFY(rig.connected());
    QCOMPARE(buttonIface.text(QAccessible::Description), QString());
    QVERIFY(button.whatsThis().isEmpty());
    QVERIFY(linkPanel(*rig.form).toolTip().isEmpty());
    QVERIFY(!panelIface.text(QAccessible::Description).contains(QStringLiteral("ttyQ")));
}

void TstAccessibility::readoutsReadWhatTheyShow_data() {
    using namespace quorvane::app;
    QTest::addColumn<PageShowing>("showing");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<QString>("described"); // what it is, beside its value

    QTest::newRow("Frequency: a count")
        << page<FrequencyPage>([](auto& p) { p.showCount(1000); }) << "FrequencyResult"
        << "1000 Hz"
        << "Frequency on AUX";
    QTest::newRow("Frequency: no count")
        << page<FrequencyPage>([](auto& p) { p.showCount(std::nullopt); }) << "FrequencyResult"
        << "no count"
        << "Frequency on AUX";
    QTest::newRow("Pins: reads") << page<PinsPage>([](auto& p) { p.showLevels(0x1F); })
                                 << "PinLevelCS"
                                 << "1"
                                 << "CS pin reads";
    QTest::newRow("Pins: conflict") << page<PinsPage>([](auto& p) {
        quorvane::device::PinState driven;
        driven.driveOutput(quorvane::device::protocol::Pin::Cs, true);
        p.showState(driven);
        p.showLevels(0x00);
    }) << "PinConflictCS"
                                    << "conflict: driven 1, reads 0"
                                    << "CS pin conflict";
    QTest::newRow("Board test: result")
        << page<BoardTestPage>([](auto& p) { p.showResult(2); }) << "BoardTestResult"
        << "2 checks failed"
        << "Board test result";
    QTest::newRow("History: the probe over the span")
        << page<HistoryOnItsModel>(
               [](auto& p) { p.model.recordProbe(quorvane::Clock::time_point{}, {}, 300); })
        << "HistorySummary"
        << "Probe: latest 1.93 V, minimum 1.93 V, maximum 1.93 V, mean 1.93 V over the last 1 min"
        << "The probe over the span";
    QTest::newRow("Scope: its state") << page<ScopePage>([](auto&) {}) << "ScopeStatus"
                                      << "Stopped."
                                      << "";
}

void TstAccessibility::readoutsReadWhatTheyShow() {
    QFETCH(PageShowing, showing);
    QFETCH(QString, readout);
    QFETCH(QString, shows);
    QFETCH(QString, described);
    const std::unique_ptr<QWidget> shown = showing();
    shown->show(); // as a person sees it
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    auto* label = shown->findChild<QLabel*>(readout);
    QVERIFY2(label != nullptr, qPrintable(readout));
    QVERIFY2(label->text().startsWith(shows), qPrintable(label->text()));
    // A screen reader reads the name: the value, as the label shows it.
    QCOMPARE(nameOf(*label), label->text());
    if (!described.isEmpty())
        QCOMPARE(accessible(*label).text(QAccessible::Description), described);
}

void TstAccessibility::buttonsClickFromTheKeyboard_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("handler");
    for (const auto& [control, handler] : quorvane::testing::ButtonHandlers)
        QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(handler);
}

void TstAccessibility::buttonsClickFromTheKeyboard() {
    QFETCH(QString, control);
    QFETCH(QString, handler);

    FormRig<RecordingForm> rig;
    showAndActivate(*rig.form);
    QWidget& button = *quorvane::testing::control(*rig.form, control);
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::keyClick(&button, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(rig.form->calls, QStringList(3, handler));
    // A held Enter clicks once, not at the key's repeat rate.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&button, &held);
    // Enter with a modifier is some other command, not a click.
    QTest::keyClick(&button, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&button, Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(rig.form->calls.size(), 3);
}

void TstAccessibility::keysDriveListsAndSliders_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<Gesture>>("keys");
    QTest::addColumn<QStringList>("handlers");
    QTest::addColumn<int>("value"); // the slider's position or the list's selected row

    // Focus puts the cursor on the first entry without choosing it.
    QTest::newRow("interval list: Space chooses the entry under the cursor")
        << QStringLiteral("ListBox1") << QList<Gesture>{key(Qt::Key_Space)}
        << QStringList{"ListBox1Click"} << 0;
    QTest::newRow("interval list: Down chooses the next entry")
        << QStringLiteral("ListBox1") << QList<Gesture>{key(Qt::Key_Down)}
        << QStringList{"ListBox1Click"} << 1;
    QTest::newRow("interval list: End, then Ctrl+Space keeps the choice")
        << QStringLiteral("ListBox1")
        << QList<Gesture>{key(Qt::Key_End), key(Qt::Key_Space, Qt::ControlModifier)}
        << QStringList{"ListBox1Click"} << 7;
    QTest::newRow("power list: Down, Ctrl+Up moves only the cursor, Space chooses")
        << QStringLiteral("ListBox2")
        << QList<Gesture>{key(Qt::Key_Down), key(Qt::Key_Up, Qt::ControlModifier),
                          key(Qt::Key_Space)}
        << QStringList{"ListBox2Click", "ListBox2Click"} << 0;
    QTest::newRow("duty slider: Right, Up, Left")
        << QStringLiteral("TrackBar1")
        << QList<Gesture>{key(Qt::Key_Right), key(Qt::Key_Up), key(Qt::Key_Left)}
        << QStringList(3, "ButtonPWMClick") << 1;
    QTest::newRow("duty slider: Page Up twice, Page Down")
        << QStringLiteral("TrackBar2")
        << QList<Gesture>{key(Qt::Key_PageUp), key(Qt::Key_PageUp), key(Qt::Key_PageDown)}
        << QStringList(3, "ButtonPWMClick") << 10;
    QTest::newRow("period slider: End, Home")
        << QStringLiteral("TrackBar3") << QList<Gesture>{key(Qt::Key_End), key(Qt::Key_Home)}
        << QStringList(2, "ButtonPWMClick") << 0;
    QTest::newRow("period slider: Page Up to the end")
        << QStringLiteral("TrackBar4") << QList<Gesture>(30, key(Qt::Key_PageUp))
        << QStringList(26, "ButtonPWMClick") << 255;
}

void TstAccessibility::keysDriveListsAndSliders() {
    QFETCH(QString, control);
    QFETCH(QList<Gesture>, keys);
    QFETCH(QStringList, handlers);
    QFETCH(int, value);

    FormRig<RecordingForm> rig;
    showAndActivate(*rig.form);
    QWidget& widget = *quorvane::testing::control(*rig.form, control);
    widget.setFocus();
    for (const Gesture& press : keys)
        press(widget);
    QCOMPARE(rig.form->calls, handlers);
    if (auto* slider = qobject_cast<QSlider*>(&widget))
        QCOMPARE(slider->value(), value);
    else
        QCOMPARE(qobject_cast<quorvane::app::ClickListBox*>(&widget)->selectedIndex(), value);
}

void TstAccessibility::infoBoxClosesFromTheKeyboard_data() {
    QTest::addColumn<Qt::Key>("closeKey");
    QTest::newRow("Enter") << Qt::Key_Return;
    QTest::newRow("keypad Enter") << Qt::Key_Enter;
    QTest::newRow("Escape") << Qt::Key_Escape;
}

void TstAccessibility::infoBoxClosesFromTheKeyboard() {
    QFETCH(Qt::Key, closeKey);

    BusPirateModel model(StartState::Bitbang);
    FormRig<> rig;
    answerAsTheDevice(*rig.line, model);
    showAndActivate(*rig.form);
    QWidget& info = *control(*rig.form, "ButtonInfo");
    QTest::keyClick(control(*rig.form, "ButtonConnect"), Qt::Key_Space);
    QVERIFY(rig.connected());

    QString shown;
    bool closedByKey = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shown = box->text();
        QTest::keyClick(box, closeKey);
        closedByKey = !box->isVisible();
        if (!closedByKey)
            box->close(); // not left open for the next test
    });
    info.setFocus();
    QTest::keyClick(&info, Qt::Key_Space); // returns once the box is closed
    QVERIFY(shown.contains(QStringLiteral("Bus Pirate")));
    QVERIFY(closedByKey);
}

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
