#pragma once

// Numbers as Quorvane writes them to files and to standard output: with a
// decimal point in every locale. (printf's "%.2f" follows the C library's
// locale, which the window sets from the user's: "0,64" in a German session,
// a column too many in a CSV line.)

#include <string>

namespace quorvane::device {

// `value` with `decimals` (0 to 17) digits after the point, rounded as printf
// rounds; "-inf", "inf" or "nan" for those.
[[nodiscard]] std::string decimalText(double value, int decimals);

} // namespace quorvane::device
