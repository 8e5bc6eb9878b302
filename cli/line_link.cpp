/*
 * Connects to a device whose line speed is only remembered, and moves it to another speed.
 * connectBitbang tries one cheap look at the recorded speed and starts recovery only when nothing
 * answers there. changeSpeed trusts the speed held in DeviceState, so it needs a connect before
 * it.
 */
#include "cli/line_link.h"

#include "device/line_speed.h"

namespace quorvane::cli {

Connected connectBitbang(serial::TBlockSerial& ser, Clock& clock, device::DeviceState& state,
                         std::uint32_t recordedBaud, const std::function<bool()>& stopRequested) {
    Connected connected;
    // The port may be anywhere (a switch that failed half-way): set it.
    if (device::setPortSpeed(ser, recordedBaud) != 0 && recordedBaud != device::PowerUpBaud) {
        // The variable itself changes, so that the probe, the state and the note all name the
        // speed tried last.
        recordedBaud = device::PowerUpBaud;
        static_cast<void>(device::setPortSpeed(ser, recordedBaud));
    }
    if (const auto found = device::probeBitbang(ser, clock, FirstLookWait)) {
        state.setLineBaud(recordedBaud);
        state.enteredBitbang(device::entryFrom(*found, state.mode()));
        connected.answered = true;
        // A device found in another state has still answered, but callers then take its pins as
        // reset.
        connected.atFirstZero = *found == device::FoundState::Bitbang;
        if (!connected.atFirstZero)
            connected.note = "found the device at " + std::to_string(recordedBaud) + " baud " +
                             std::string{device::describe(*found)};
        return connected;
    }
    // The note is filled either way: the caller prints it as the error when unanswered, else as a
    // verbose note.
    const device::Recovery recovery = device::recoverBitbang(ser, clock, state, stopRequested);
    connected.answered = recovery.recovered();
    connected.note = recovery.describe();
    return connected;
}

SpeedChange changeSpeed(serial::TBlockSerial& ser, device::DeviceState& state, std::uint32_t baud) {
    SpeedChange change;
    // Neither changed nor failure is set here, and callers read an empty failure as success.
    if (state.facts().lineBaud == baud)
        return change;
    const device::LineSpeedSwitch result = device::switchLineSpeed(ser, state, baud);
    if (!result.switched) {
        change.failure = "the line's speed did not change (expected " + result.failure + ")";
        return change;
    }
    change.changed = true;
    change.note =
        "the line now runs at " + std::to_string(baud) + " baud (the switch reset the device)";
    if (result.usbDirect)
        change.note += "; hardware " + result.hardware +
                       " speaks USB itself, so the speed changes nothing on the wire";
    return change;
}

} // namespace quorvane::cli
