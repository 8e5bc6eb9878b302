#include "cli/ports.h"

#include <algorithm>

namespace quorvane::cli {

namespace {

// A field of a tab-separated line: tabs and line ends become spaces.
std::string field(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text.empty() ? "-" : text;
}

std::string shownDescription(const serial::PortRecord& port) {
    return port.description.empty() ? port.manufacturer : port.description;
}

} // namespace

void printPorts(std::vector<serial::PortRecord> ports, std::ostream& out) {
    std::sort(
        ports.begin(), ports.end(),
        [](const serial::PortRecord& a, const serial::PortRecord& b) { return a.path < b.path; });
    for (const serial::PortRecord& port : ports) {
        out << field(port.path) << '\t' << (port.usb ? serial::idsText(*port.usb) : "-") << '\t'
            << field(shownDescription(port)) << '\t'
            << field(std::string(serial::modelName(serial::recognizeBusPirate(port)))) << '\n';
    }
}

std::string portSummary(const serial::PortRecord& port) {
    std::string about;
    if (port.usb)
        about = serial::idsText(*port.usb);
    if (const std::string description = shownDescription(port); !description.empty())
        about += (about.empty() ? "" : " ") + description;
    if (const auto model = serial::modelName(serial::recognizeBusPirate(port)); !model.empty())
        about += (about.empty() ? "" : ", ") + std::string(model);
    return about.empty() ? port.path : port.path + " (" + about + ")";
}

std::optional<std::string> portToOpen(const CommandLine& line,
                                      const std::vector<serial::PortRecord>& ports,
                                      std::ostream& err) {
    if (line.portGiven)
        return line.port;
    if (const auto only = serial::onlyBusPirate(ports)) {
        const auto record = serial::findPort(ports, *only);
        err << "quorvane-cli: using " << (record ? portSummary(*record) : *only) << '\n';
        return only;
    }
    const std::vector<serial::PortRecord> candidates = serial::busPirateCandidates(ports);
    const bool several =
        std::count_if(candidates.begin(), candidates.end(), [](const serial::PortRecord& port) {
            return serial::speaksBinaryMode(serial::recognizeBusPirate(port));
        }) > 1;
    err << "quorvane-cli: "
        << (several ? "more than one port looks like a Bus Pirate" : "no Bus Pirate found")
        << ": give the port with --port NAME.\n";
    const std::vector<serial::PortRecord>& listed = candidates.empty() ? ports : candidates;
    if (!listed.empty())
        err << (candidates.empty() ? "Serial ports:\n" : "Candidates:\n");
    for (const serial::PortRecord& port : listed)
        err << "  " << portSummary(port) << '\n';
    return std::nullopt;
}

} // namespace quorvane::cli
