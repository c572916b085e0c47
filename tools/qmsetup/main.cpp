// qmsetup: writes the console's settings block QMCONSOL.SET.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/qmsetup/setup.h"

namespace {

// The directory of this binary, which is the console's program directory.
std::string ProgramDirectory(const char* argv0) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::filesystem::path self = n > 0 ? std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)))
                                       : std::filesystem::path(argv0);
    return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return qm::RunSetup(arguments, ProgramDirectory(argv[0]), std::cout, std::cerr);
}
