// A log as the viewer loads it: the first byte chooses how many bytes are read at a time
// (1 to 256), the rest is the file. Every line must come back as the log's own line: split
// at each LF, cut at 255 characters, a CR at its end taken off; no more than 65,535.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/logreader.h"
#include "fuzzinput.h"
#include "support/testdrivefiles.h"

using namespace qm;

namespace {

std::vector<std::string> LinesOf(std::string_view log) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size() && lines.size() <= LogReader::kMostLines;) {
        const std::size_t lf = std::min(log.find('\n', at), log.size());
        std::string line(log.substr(at, std::min<std::size_t>(lf - at, 255)));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = lf + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static qm::testing::TestDriveFiles f;
    const std::size_t block = std::size_t{data[0]} + 1;
    const std::string_view log = fuzz::AsText(data + 1, size - 1);
    std::ofstream(f.t.drive.Directory() + "/FUZZ.LOG", std::ios::binary | std::ios::trunc)
        .write(log.data(), static_cast<std::streamsize>(log.size()));

    LogFileReader reader(f.shared, f.dos, f.textFiles, f.reporter, f.t.allocator, block);
    std::unique_ptr<LogReader> loaded;
    fuzz::Require(reader.OpenLogReader(loaded, "C:\\FUZZ.LOG"));
    std::vector<std::string> want = LinesOf(log);
    const bool truncated = want.size() > LogReader::kMostLines;
    if (truncated) want.resize(LogReader::kMostLines);
    fuzz::Require(loaded->LineCount() == want.size() && loaded->Truncated() == truncated);
    for (std::size_t i = 0; i < want.size(); ++i)
        fuzz::Require(loaded->GetLine(static_cast<std::uint32_t>(i + 1)).Str() == want[i]);
    return 0;
}
