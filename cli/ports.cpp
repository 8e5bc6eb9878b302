/*
 * Turns the list of serial ports into text for people and scripts, and picks the port a run opens.
 * Listing and summary both take description and model name from the same small helpers, so they
 * agree about a port. The choice goes from an explicit port, to a lone match, to a refusal or a
 * request for the option, and opens nothing itself. Messages go to the stream passed in; the
 * returned status matters only when no port comes back.
 */
#include "cli/ports.h"

#include "serial/outside_text.h"

#include <algorithm>

namespace quorvane::cli {

namespace {

using serial::escapedControls;

// A field of a tab-separated line: its tabs and line ends escaped with every
// other control character.
std::string field(std::string_view text) {
    // The dash keeps an empty field visible, so each line still splits into four columns.
    return text.empty() ? "-" : escapedControls(text);
}

// Returned unescaped: callers must escape it before printing.
std::string shownDescription(const serial::PortRecord& port) {
    return port.description.empty() ? port.manufacturer : port.description;
}

serial::BusPirateModel model(const serial::PortRecord& port) {
    return serial::recognizeBusPirate(port);
}

bool speaksBinaryMode(const serial::PortRecord& port) {
    return serial::speaksBinaryMode(model(port));
}

} // namespace

void printPorts(std::vector<serial::PortRecord> ports, std::ostream& out) {
    // Plain character order, so /dev/ttyUSB10 comes before /dev/ttyUSB2. The list is a copy, so
    // the caller's order stays.
    std::sort(
        ports.begin(), ports.end(),
        [](const serial::PortRecord& a, const serial::PortRecord& b) { return a.path < b.path; });
    for (const serial::PortRecord& port : ports) {
        out << field(port.path) << '\t' << (port.usb ? serial::idsText(*port.usb) : "-") << '\t'
            << field(shownDescription(port)) << '\t' << field(serial::modelName(model(port)))
            << '\n';
    }
}

std::string portSummary(const serial::PortRecord& port) {
    std::string about;
    if (port.usb)
        about = serial::idsText(*port.usb);
    if (const std::string description = shownDescription(port); !description.empty())
        about += (about.empty() ? "" : " ") + escapedControls(description);
    // Separators depend on what is already there: a port with only a model name gets no leading
    // comma, and one with nothing known is shown as its bare path, without parentheses.
    if (const auto name = serial::modelName(model(port)); !name.empty())
        about += (about.empty() ? "" : ", ") + std::string(name);
    const std::string path = escapedControls(port.path);
    return about.empty() ? path : path + " (" + about + ")";
}

PortChoice portToOpen(const CommandLine& line, const std::vector<serial::PortRecord>& ports,
                      std::ostream& err) {
    // An explicit port is taken as typed, without looking it up in the list.
    if (line.portGiven)
        return {line.port, ExitDone};
    if (const auto only = serial::onlyBusPirate(ports)) {
        const auto record = serial::findPort(ports, *only);
        err << "quorvane-cli: using " << (record ? portSummary(*record) : escapedControls(*only))
            << '\n';
        // The name goes back unescaped, since it is for opening; only the announcement is escaped.
        return {only, ExitDone};
    }
    const std::vector<serial::PortRecord> candidates = serial::busPirateCandidates(ports);
    const auto usable = std::count_if(candidates.begin(), candidates.end(), speaksBinaryMode);
    // The Bus Pirates attached are all ones Quorvane cannot talk to: that is
    // the answer, not a question of which port to take.
    if (usable == 0 && !candidates.empty()) {
        for (const serial::PortRecord& port : candidates)
            if (const auto refusal = serial::refusalToConnect(ports, port.path))
                err << *refusal << '\n';
        return {std::nullopt, ExitNoAnswer};
    }
    err << "quorvane-cli: "
        << (usable > 1 ? "more than one port looks like a Bus Pirate" : "no Bus Pirate found")
        << ": give the port with --port NAME.\n";
    // With no candidates, every port is listed, so the user still has names to choose from.
    const std::vector<serial::PortRecord>& listed = candidates.empty() ? ports : candidates;
    if (!listed.empty())
        err << (candidates.empty() ? "Serial ports:\n" : "Candidates:\n");
    for (const serial::PortRecord& port : listed)
        err << "  " << portSummary(port) << '\n';
    return {std::nullopt, ExitBadUsage};
}

} // namespace quorvane::cli
