#pragma once

// A comma-decimal locale (de_DE.UTF-8), for the tests that show numbers are
// written with a decimal point whatever the user's locale. POSIX only, no Qt.
//
// scripts/setup-deps.sh generates it once. Where it is missing (no root to
// generate it), it is built with localedef into a folder of the test's own,
// found through LOCPATH: seconds of CPU, but the test still runs.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::testing {

inline constexpr const char* CommaDecimalLocale = "de_DE.UTF-8";

// Sets every category of the C library's locale to the comma-decimal one, as
// a program in a German session does at its start (QApplication does it for
// the window). True once the decimal separator is a comma.
inline bool useCommaDecimalLocale() {
    const auto set = [] {
        return std::setlocale(LC_ALL, CommaDecimalLocale) != nullptr &&
               std::string(std::localeconv()->decimal_point) == ",";
    };
    if (set())
        return true;
    std::string folder = (std::filesystem::temp_directory_path() / "quorvane-locale-XXXXXX");
    if (mkdtemp(folder.data()) == nullptr)
        return false;
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + folder + "/" + CommaDecimalLocale + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(build.c_str()); // judged by `set` below
    setenv("LOCPATH", folder.c_str(), 1);
    const bool ok = set(); // the locale's files are mapped now: the folder may go
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    unsetenv("LOCPATH");
    return ok;
}

// Back to the locale every C program starts in.
inline void usePlainLocale() {
    std::setlocale(LC_ALL, "C");
}

} // namespace quorvane::testing
