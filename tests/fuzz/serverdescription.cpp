// qmserver's description file, read as --config reads it: a description, or
// "FILE:LINE: why" for the first malformed line.
#include <fstream>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "server/base/serverdescription.h"

using namespace qm;
using namespace qm::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchDirectory() / "server.txt";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    std::vector<std::string> warnings;
    const auto description = LoadServerDescription(path, error, warnings);
    if (!description) {
        fuzz::Require(error.rfind(path + ":", 0) == 0);
        return 0;
    }
    fuzz::Require(description->password.size() <= 8);
    for (char c : description->password) fuzz::Require(!(c >= 'a' && c <= 'z'));
    return 0;
}
