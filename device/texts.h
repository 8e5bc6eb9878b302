#pragma once

// The status texts the device exchanges show, exactly as users see them.

#include <string_view>

namespace quorvane::device::texts {

inline constexpr std::string_view NotConnected = "ERROR: please connect to Bus Pirate first";
inline constexpr std::string_view Switching = "Switching to binary communication mode";
inline constexpr std::string_view InBinaryMode = "Bus Pirate in binary mode";
inline constexpr std::string_view FailedBinaryMode = "Bus Pirate failed to switch to binary mode";
inline constexpr std::string_view SwitchingOut = "Switching out of binary communication mode";
inline constexpr std::string_view OutOfBinaryMode = "Bus Pirate out of binary mode";
inline constexpr std::string_view UnknownError = "ERROR: unknown error";
inline constexpr std::string_view FetchingInfo = "Fetching info";
inline constexpr std::string_view Busy = "ERROR: Bus Pirate is busy";

} // namespace quorvane::device::texts
