#pragma once
// The log file reader: a job's whole log held in memory, each line run-length packed, so
// that the log viewer can show any line at once. The packed lines lie one after another
// in one arena with an index of where each begins, so a line costs its packed bytes and
// one offset, and line n is found without walking the lines before it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/allocator.h"
#include "platform/dosfiles.h"
#include "toolkit/errorreporter.h"
#include "toolkit/sharedstate.h"
#include "toolkit/textfiles.h"
#include "wire/ptext.h"

namespace qm {

// One loaded log; read-only for its whole life.
class LogReader {
public:
    // The line count is 16-bit: a longer log keeps its first 65,535 lines.
    static constexpr std::uint32_t kMostLines = 65535;

    std::uint16_t LineCount() const { return static_cast<std::uint16_t>(starts_.empty() ? 0 : starts_.size() - 1); }
    // Line n (1-based; 0 gives the first), unpacked; empty past the last line.
    Text GetLine(std::uint32_t n) const;
    // The log had more lines than the reader keeps.
    bool Truncated() const { return truncated_; }
    const Text& FileName() const { return fileName_; }
    // The bytes that the lines take in memory: the arena and the index, as allocated.
    std::size_t BytesHeld() const { return packed_.capacity() + starts_.capacity() * sizeof(std::uint32_t); }

private:
    friend class LogFileReader;
    Text fileName_;
    std::uint8_t savedAttributes_ = 0;
    bool truncated_ = false;
    std::vector<std::uint8_t> packed_;
    // starts_[k] is where line k + 1 begins; one more entry marks the end of the last.
    std::vector<std::uint32_t> starts_;
};

class LogFileReader {
public:
    LogFileReader(SharedState& shared, DosFiles& dos, TextFiles& textFiles, ErrorReporter& reporter,
                  Allocator& allocator)
        : shared_(shared), dos_(dos), textFiles_(textFiles), reporter_(reporter), allocator_(allocator) {}

    // Loads the whole file. The file's attributes are cleared while it is read (so that
    // a read-only, hidden or system log can be opened) and put back afterwards. On
    // failure the reader is none: an open that failed has shown its own box; a read
    // error its box; running out of memory shows the box for code 8 with the file name.
    bool OpenLogReader(std::unique_ptr<LogReader>& reader, const Text& fileName);
    static void CloseLogReader(std::unique_ptr<LogReader>& reader) { reader.reset(); }

    // The block in which the file is read.
    static constexpr std::uint16_t kReadBlock = 32768;

private:
    // Makes room for `more` bytes (or entries) ahead, asking the allocator seam for
    // each growth; false when memory runs out.
    template <class T>
    bool Reserve(std::vector<T>& v, std::size_t more);
    // Appends one line, packed; false without memory.
    bool AddLine(LogReader& r, const std::uint8_t* line, std::size_t length);
    bool Load(LogReader& r, TextFile& f);

    SharedState& shared_;
    DosFiles& dos_;
    TextFiles& textFiles_;
    ErrorReporter& reporter_;
    Allocator& allocator_;
};

// PackRuns written straight into an arena: the same bytes for a line of at most 255
// characters (a longer one is cut there), without a text in between.
void AppendPackedRuns(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace qm
