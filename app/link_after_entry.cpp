/*
 * Finishes a connection in two stages: recovery after the entry, then the switch to the requested
 * line speed. Both stages write the same result, so the flag and the text returned come from the
 * last stage that set them.
 */
#include "app/link_after_entry.h"

#include "device/line_speed.h"
#include "device/recovery.h"

namespace quorvane::app {

AfterEntry completeEntry(serial::TBlockSerial& ser, Clock& clock, device::BusPirate& pirate,
                         const device::Outcome& entry, std::optional<std::uint32_t> lineSpeed) {
    AfterEntry after;
    after.inBitbang = entry.answered();
    // With no recovery result, the flag stays as the entry left it and the message stays empty.
    if (const auto recovery = device::recoverAfterEntry(ser, clock, pirate.state(), entry)) {
        after.inBitbang = recovery->recovered();
        if (recovery->portGone)
            return after; // the entry's own message stands
        after.message = recovery->recovered()
                            ? "Found the Bus Pirate at " + std::to_string(recovery->baud) +
                                  " baud " + std::string{device::describe(recovery->found)} + "."
                            : std::string{device::NoLongerAnswers} + ".";
    }
    // The switch needs a device in bitbang mode. If lineBaud already equals the requested speed,
    // say 115200 for both, nothing is sent and any recovery message is kept.
    if (!after.inBitbang || !lineSpeed || pirate.state().facts().lineBaud == *lineSpeed)
        return after;
    const device::LineSpeedSwitch result = device::switchLineSpeed(ser, pirate.state(), *lineSpeed);
    // A failed switch clears the flag even if the entry had succeeded.
    after.inBitbang = result.switched;
    if (!result.switched)
        after.message = "The line's speed did not change (expected " + result.failure + ").";
    else if (result.usbDirect)
        after.message = "Hardware " + result.hardware +
                        " speaks USB: " + std::to_string(*lineSpeed) +
                        " baud changes nothing on the wire.";
    else
        after.message = "The line runs at " + std::to_string(*lineSpeed) +
                        " baud (the switch reset the device).";
    return after;
}

} // namespace quorvane::app
