#include "serial/outside_text.h"

#include <cstdint>
#include <cstdio>

namespace quorvane::serial {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", unsigned{byte});
    out += escape;
}

// The length of the well-formed UTF-8 character at the start of `text` that
// is no control character (C1 controls, U+0080 to U+009F, act on some
// terminals as ESC does); 0 when there is none.
std::size_t printableCharacterLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0; // ASCII is judged by the caller; the rest never leads
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1Control = code >= 0x80 && code <= 0x9F;
    if (overlong || surrogate || c1Control || code > 0x10FFFF)
        return 0;
    return length;
}

bool passes(unsigned char byte, LineEnds lineEnds) {
    if (byte == '\r' || byte == '\n')
        return lineEnds == LineEnds::Kept;
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

std::string escapedControls(std::string_view text, LineEnds lineEnds) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text.front());
        std::size_t taken = 1;
        if (lead < 0x80) {
            if (passes(lead, lineEnds))
                out += static_cast<char>(lead);
            else
                appendEscaped(out, lead);
        } else if (const std::size_t length = printableCharacterLength(text); length > 0) {
            out.append(text.substr(0, length));
            taken = length;
        } else {
            appendEscaped(out, lead);
        }
        text.remove_prefix(taken);
    }
    return out;
}

} // namespace quorvane::serial
