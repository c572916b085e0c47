// The workstation description named by QM_WORKSTATION, read from a file as the console
// reads it: a description, or the message naming the file and line of the first fault.
#include <fstream>
#include <string>

#include "fuzzinput.h"
#include "platform/workstationfile.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchDirectory() / "workstation.txt";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const WorkstationResult result = ReadWorkstationFile(path);
    fuzz::Require(result.Ok() == result.error.empty());
    if (result.Ok()) {
        fuzz::Require(result.description->servers.size() <= 8);
        for (const auto& map : result.description->maps) fuzz::Require(map.letter >= 'A' && map.letter <= 'Z');
    } else {
        fuzz::Require(result.error.find(path) != std::string::npos);
    }
    return 0;
}
