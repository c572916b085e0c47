/*
 * Copies the arguments after argv[0] and settles the program's path once, at construction;
 * variables are looked up afresh on each call.
 */
#include "platform/realenvironment.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace qm {

ProcessEnvironment::ProcessEnvironment(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        // readlink adds no terminating null, so its result bounds the string.
        programPath_.assign(buffer, static_cast<std::size_t>(n));
    } else if (argc > 0) {
        programPath_ = argv[0];
    }
}

std::optional<std::string> ProcessEnvironment::Variable(const std::string& name) const {
    const char* v = getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace qm
