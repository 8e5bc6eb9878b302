#pragma once

// What the window-level tests share: the emulated device's model answering on a
// scripted line, the pin boxes, a recorder of the message panel's paints, and a
// closer for the identification box. Controls and gestures: window_controls.h.

#include "app/click_list_box.h"
#include "sim/bus_pirate_model.h"
#include "tests/support/box_closer.h"
#include "tests/support/device_rig.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// One of the program's texts (Latin-1, as the window shows it) as a QString.
inline QString qs(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The emulated Bus Pirate's byte-level model as the far end of a scripted line:
// every byte the program writes is fed to it, and its answers arrive after the
// model's own delays plus `latency`, on the line's virtual clock. From the first
// byte equal to `floodAfter` on, it also sends floodPattern without a pause, at
// the line's pace, for floodLength.
class ModelDevice {
public:
    explicit ModelDevice(sim::StartState start = sim::StartState::Bitbang)
        : model(start) {}

    void attach(ScriptedLine& line) {
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) { answer(byte, l); });
    }

    sim::BusPirateModel model;
    std::chrono::milliseconds latency{0};
    std::optional<std::uint8_t> floodAfter;
    std::string floodPattern = "0123456789ABCDEF";
    std::chrono::milliseconds floodLength{60000};
    // Answers leave one after another, as on the emulator's line: one made
    // while an earlier one is still due (0x00 during a count) goes after it.
    bool inOrder = false;

private:
    void answer(std::uint8_t byte, ScriptedLine& line) {
        for (const sim::Output& out : model.feed(byte)) {
            Clock::duration after = out.delay + latency;
            if (inOrder) {
                const Clock::time_point due = std::max(line.now() + after, lastDue_);
                after = due - line.now();
                lastDue_ = due;
            }
            line.arrive(out.bytes, after);
        }
        if (floodAfter && *floodAfter == byte && !flooding_) {
            flooding_ = true;
            startFlood(line);
        }
    }

    // 115200 baud: 11.52 bytes a millisecond, here 58 bytes every 5 ms.
    void startFlood(ScriptedLine& line) const {
        constexpr std::chrono::milliseconds Slice{5};
        constexpr std::size_t SliceBytes = 58;
        std::string slice;
        for (std::size_t i = 0; i < SliceBytes; ++i)
            slice.push_back(floodPattern[i % floodPattern.size()]);
        for (std::chrono::milliseconds at{1}; at <= floodLength; at += Slice)
            line.arrive(slice, at);
    }

    bool flooding_ = false;
    Clock::time_point lastDue_{};
};

inline void showWindow(TForm1& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

// Clicks "Connect" and forgets what connecting sent.
template <class Form> void connectWindow(FormRig<Form>& rig) {
    click(*rig.form, "ButtonConnect");
    QVERIFY(rig.connected());
    rig.line->clearRecord();
}

// The five pin boxes the readings drive, in bit order of the device's answer.
inline std::array<QCheckBox*, 5> pinBoxesInBitOrder(const TForm1& form) {
    return {control<QCheckBox>(form, "Pin9"), control<QCheckBox>(form, "Pin10"),
            control<QCheckBox>(form, "Pin7"), control<QCheckBox>(form, "Pin8"),
            control<QCheckBox>(form, "Pin6")};
}

// The ticks of the five driven boxes as a pin byte (bit 0 Pin9 ... bit 4 Pin6).
inline int tickedPins(const TForm1& form) {
    int ticked = 0;
    const auto boxes = pinBoxesInBitOrder(form);
    for (std::size_t bit = 0; bit < boxes.size(); ++bit)
        if (boxes[bit]->isChecked())
            ticked |= 1 << bit;
    return ticked;
}

inline int countOf(const std::string& sent, int byte) {
    return static_cast<int>(std::count(sent.begin(), sent.end(), static_cast<char>(byte)));
}

// The message panel's text each time it is painted.
class MessagePaints final : public QObject {
public:
    explicit MessagePaints(TForm1& form)
        : panel_(*control<QLabel>(form, "MessagePanel")) {
        panel_.installEventFilter(this);
    }
    ~MessagePaints() override { panel_.removeEventFilter(this); }
    MessagePaints(const MessagePaints&) = delete;
    MessagePaints& operator=(const MessagePaints&) = delete;

    QStringList painted;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &panel_ && event->type() == QEvent::Paint)
            painted << panel_.text();
        return false;
    }

private:
    QLabel& panel_;
};

} // namespace quorvane::testing
