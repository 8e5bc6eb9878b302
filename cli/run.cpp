#include "cli/run.h"

#include "device/bus_pirate.h"
#include "device/protocol.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/open_failure.h"
#include "serial/tblockserial.h"

#include <array>
#include <string_view>

namespace quorvane::cli {

namespace {

// The message panel of a window that is not there: keeps the last text, so
// that a failure can say what the exchange reported.
class LastMessage final : public device::StatusView {
public:
    void setMessage(std::string_view text) override { text_ = text; }
    void repaintStatus() override {}
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

void runExchange(const CommandLine& line, device::BusPirate& pirate, std::ostream& out) {
    switch (line.command) {
    case Command::Info:
        out << pirate.BP_GetInfo(); // as received, line ends and all
        break;
    case Command::Voltage:
        pirate.UpdateADC([&out](int reading) { out << reading << '\n'; });
        break;
    case Command::Pins:
        // Connected here, so there is a byte: 0 when none came in time.
        out << pinLevelsText(pirate.UpdateStatus().value_or(0)) << '\n';
        break;
    case Command::PowerOn:
        pirate.rawWirePowerOn();
        break;
    case Command::PowerOff:
        pirate.rawWirePowerOff();
        break;
    case Command::PwmSetup:
        pirate.pwmSetup(line.pwm);
        break;
    case Command::PwmOff:
        pirate.pwmClear();
        break;
    }
    out.flush();
}

} // namespace

std::string pinLevelsText(std::uint8_t pins) {
    std::string text;
    for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder) {
        if (!text.empty())
            text += ' ';
        text += device::protocol::pinName(pin);
        text += device::protocol::pinLevel(pins, pin) ? "=1" : "=0";
    }
    return text;
}

int run(const CommandLine& line, std::ostream& out, std::ostream& err) {
    serial::TBlockSerial ser;
    LastMessage messages;
    device::BusPirate pirate(ser, SteadyClock::instance(), messages);

    if (const int error = pirate.openLink(line.port); error != 0) {
        err << serial::describeOpenFailure(error, line.port) << '\n';
        return ExitPortNotOpened;
    }
    // The device may sit at its text terminal: connect as the window does.
    if (pirate.BP_EnterBinMode() <= 0) {
        err << line.port << ": " << messages.text() << ".\n"
            << "Check that a Bus Pirate is on this port and powered.\n";
        pirate.closeLink();
        return ExitNoAnswer;
    }
    runExchange(line, pirate, out);
    // Back to the text terminal, as the window's disconnect leaves it.
    pirate.BP_ExitBinMode();
    pirate.closeLink();
    return ExitDone;
}

} // namespace quorvane::cli
