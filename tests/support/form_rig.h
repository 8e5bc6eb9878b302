#pragma once

// The main window over a scripted serial line or over the OS serial port, and
// a variant that records which event handler each event reaches. Each rig
// keeps hold of the link it hands to the window; everything else a test reads
// from the window's controls (window_controls.h).

#include "app/unit1.h"
#include "serial/line_backend.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"
#include "tests/support/scripted_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_controls.h"

#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane::testing {

// Records the handlers' names instead of running their bodies, so a test sees
// exactly which handler an event reaches and how often.
class RecordingForm final : public TForm1 {
public:
    using TForm1::TForm1;

    QStringList calls;

private:
    void ButtonConnectClick() override { calls << QStringLiteral("ButtonConnectClick"); }
    void PortNameChange() override { calls << QStringLiteral("PortNameChange"); }
    void ButtonInfoClick() override { calls << QStringLiteral("ButtonInfoClick"); }
    void ButtonPowerONClick() override { calls << QStringLiteral("ButtonPowerONClick"); }
    void ButtonPowerOFFClick() override { calls << QStringLiteral("ButtonPowerOFFClick"); }
    void ListBox2Click() override { calls << QStringLiteral("ListBox2Click"); }
    void ButtonPWMClick() override { calls << QStringLiteral("ButtonPWMClick"); }
    void ButtonPWMOFFClick() override { calls << QStringLiteral("ButtonPWMOFFClick"); }
    void ButtonADCClick() override { calls << QStringLiteral("ButtonADCClick"); }
    void ButtonADCOFFClick() override { calls << QStringLiteral("ButtonADCOFFClick"); }
    void Timer2Timer() override { calls << QStringLiteral("Timer2Timer"); }
    void Button1Click() override { calls << QStringLiteral("Button1Click"); }
    void ListBox1Click() override { calls << QStringLiteral("ListBox1Click"); }
    void Timer1Timer() override { calls << QStringLiteral("Timer1Timer"); }
};

// The window's nine push buttons, each with the handler a press reaches.
inline constexpr std::pair<const char*, const char*> ButtonHandlers[] = {
    {"ButtonConnect", "ButtonConnectClick"},
    {"ButtonInfo", "ButtonInfoClick"},
    {"ButtonPWM", "ButtonPWMClick"},
    {"ButtonPWMOFF", "ButtonPWMOFFClick"},
    {"Button1", "Button1Click"},
    {"ButtonPowerON", "ButtonPowerONClick"},
    {"ButtonPowerOFF", "ButtonPowerOFFClick"},
    {"ButtonADC", "ButtonADCClick"},
    {"ButtonADCOFF", "ButtonADCOFFClick"},
};

// Calls `onPaint` each time `widget` is about to be painted, while it lives.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> onPaint)
        : PaintWatch(widget, [onPaint = std::move(onPaint)](const QRegion&) { onPaint(); }) {}
    // The same, told what each paint covers.
    PaintWatch(QWidget& widget, std::function<void(const QRegion&)> onPaint)
        : widget_(widget)
        , onPaint_(std::move(onPaint)) {
        widget_.installEventFilter(this);
    }
    ~PaintWatch() override { widget_.removeEventFilter(this); }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint)
            onPaint_(static_cast<QPaintEvent*>(event)->region());
        return false;
    }

private:
    QWidget& widget_;
    std::function<void(const QRegion&)> onPaint_;
};

// A window of type Form whose `ser` runs over a ScriptedLine on a virtual clock.
// The window's port list is `ports`, as the system would report it: none
// unless a test gives some, before the window starts or later.
template <class Form = TForm1> struct FormRig {
    VirtualClock clock;
    std::vector<serial::PortRecord> ports;
    ScriptedLine* line = nullptr;         // owned by `link`
    serial::TBlockSerial* link = nullptr; // owned by the window
    std::unique_ptr<Form> form;

    explicit FormRig(std::vector<serial::PortRecord> attached = {})
        : ports(std::move(attached)) {
        form = std::make_unique<Form>(
            [this] {
                auto scripted = std::make_unique<ScriptedLine>(clock);
                line = scripted.get();
                auto made = std::make_unique<serial::TBlockSerial>(std::move(scripted), clock);
                link = made.get();
                return made;
            },
            clock, [this] { return ports; });
    }

    // The window holds its port open exactly while it is connected.
    [[nodiscard]] bool connected() const { return link->isOpen(); }
};

// The window as the program builds it: the OS serial port on the real clock.
// `makeLine`, when given, makes the OS line instead of the system's default
// (one whose lock files go to a test's own folder, say). The window's port
// list is `ports`, as FormRig's.
template <class Form = TForm1> struct OsFormRig {
    using LineFactory = std::function<std::unique_ptr<serial::LineBackend>()>;

    std::vector<serial::PortRecord> ports;
    serial::TBlockSerial* link = nullptr; // owned by the window
    std::unique_ptr<Form> form;

    explicit OsFormRig(LineFactory makeLine = {}, std::vector<serial::PortRecord> attached = {})
        : ports(std::move(attached)) {
        form = std::make_unique<Form>(
            [this, makeLine = std::move(makeLine)] {
                auto made = makeLine ? std::make_unique<serial::TBlockSerial>(
                                           makeLine(), SteadyClock::instance())
                                     : std::make_unique<serial::TBlockSerial>();
                link = made.get();
                return made;
            },
            SteadyClock::instance(), [this] { return ports; });
    }

    [[nodiscard]] bool connected() const { return link->isOpen(); }
};

} // namespace quorvane::testing
