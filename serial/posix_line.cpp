#include "posix_line.h"
// placeholder, replaced by the POSIX backend
namespace quorvane::serial {
std::optional<std::string> portPathFor(const std::string& name) { return name; }
std::unique_ptr<LineBackend> makePosixLine() { return nullptr; }
}
