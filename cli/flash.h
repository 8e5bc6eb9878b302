#pragma once

// `quorvane-cli flash id|read|verify|erase|write`: a flash job
// (chips/spi_flash_job.h) through the device's SPI mode
// (device/spi_flash_exchange.h), pumped from this loop with the stop
// requests between looks, the file written whole or not at all.

#include "cli/command_line.h"
#include "cli/console.h"
#include "device/bus_pirate.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

using FlashSettings = std::map<std::string, std::string, std::less<>>;

// The options `flash` takes, and those that take a value.
[[nodiscard]] bool flashTakesOption(std::string_view option);
[[nodiscard]] bool flashOptionTakesValue(std::string_view option);

// "flash id", "flash read FILE", ...; `settings` holds the options given.
[[nodiscard]] ParseResult parseFlash(const std::vector<std::string>& words,
                                     const FlashSettings& settings, CommandLine line);

// "0x10000", "65536", "64K", "8M": bytes; nullopt for anything else.
[[nodiscard]] std::optional<std::uint64_t> parseFlashSize(std::string_view text);

// Runs the job on a device in bitbang mode; `result` gets what goes to
// standard output (id's line). Returns the exit status.
[[nodiscard]] int runFlash(const FlashOptions& options, device::BusPirate& pirate,
                           StopRequests& stops, std::ostream& err, std::string& result);

} // namespace quorvane::cli
