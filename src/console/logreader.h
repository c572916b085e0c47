#pragma once
// The log file reader: a job's whole log held in memory, each line run-length packed, so
// that the log viewer can show any line at once. The packed lines lie one after another
// in one arena with an index of where each begins, so a line costs its packed bytes and
// one offset, and line n is found without walking the lines before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "files/errorreporter.h"
#include "files/sharedstate.h"
#include "platform/allocator.h"
#include "platform/dosfiles.h"
#include "platform/largeblock.h"
#include "toolkit/textfiles.h"
#include "wire/ptext.h"

namespace qm {

// A growing array of plain values in a block of its own that grows and shrinks where it
// lies (see LargeBlock): neither the growth nor the final shrink copies the values.
template <class T>
class PlainArray {
public:
    T* Data() { return reinterpret_cast<T*>(block_.Data()); }
    const T* Data() const { return reinterpret_cast<const T*>(block_.Data()); }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return block_.Size() / sizeof(T); }
    T* End() { return Data() + size_; }
    void Grow(std::size_t count) { size_ += count; }
    // Room for at least `count` values in all; false when the block can't be had.
    bool Resize(std::size_t count) {
        if (!block_.Resize(count * sizeof(T))) return false;
        if (size_ > Capacity()) size_ = Capacity();
        return true;
    }

private:
    LargeBlock block_;
    std::size_t size_ = 0;
};

// One loaded log; read-only for its whole life.
class LogReader {
public:
    // The line count is 16-bit: a longer log keeps its first 65,535 lines. The reader
    // stops there, or where those lines could reach at their longest (255 characters
    // and CR LF each), so a huge log is never read whole.
    static constexpr std::uint32_t kMostLines = 65535;

    std::uint16_t LineCount() const {
        return static_cast<std::uint16_t>(starts_.Size() == 0 ? 0 : starts_.Size() - 1);
    }
    // Line n (1-based; 0 gives the first), unpacked; empty past the last line.
    Text GetLine(std::uint32_t n) const;
    // The log went on beyond what the reader keeps.
    bool Truncated() const { return truncated_; }
    const Text& FileName() const { return fileName_; }
    // The bytes that the lines take in memory: the arena and the index, as mapped.
    std::size_t BytesHeld() const { return packed_.Capacity() + starts_.Capacity() * sizeof(std::uint32_t); }

private:
    friend class LogFileReader;
    Text fileName_;
    std::uint8_t savedAttributes_ = 0;
    bool truncated_ = false;
    PlainArray<std::uint8_t> packed_;
    // starts_[k] is where line k + 1 begins; one more entry marks the end of the last.
    PlainArray<std::uint32_t> starts_;
};

class LogFileReader {
public:
    // How much of the file is read at a time; a test may read in smaller blocks.
    static constexpr std::size_t kReadBlock = 64 * 1024;

    LogFileReader(SharedState& shared, DosFiles& dos, TextFiles& textFiles, ErrorReporter& reporter,
                  Allocator& allocator, std::size_t readBlock = kReadBlock)
        : shared_(shared),
          dos_(dos),
          textFiles_(textFiles),
          reporter_(reporter),
          allocator_(allocator),
          readBlock_(std::max<std::size_t>(readBlock, 1)) {}

    // Loads the whole file. The file's attributes are cleared while it is read (so that
    // a read-only, hidden or system log can be opened) and put back afterwards. On
    // failure the reader is none: an open that failed has shown its own box; a read
    // error its box; running out of memory shows the box for code 8 with the file name.
    bool OpenLogReader(std::unique_ptr<LogReader>& reader, const Text& fileName);
    static void CloseLogReader(std::unique_ptr<LogReader>& reader) { reader.reset(); }

private:
    // Makes room for `more` values ahead, asking the allocator seam for each growth;
    // false when memory runs out.
    template <class T>
    bool Reserve(PlainArray<T>& a, std::size_t more) {
        return a.Size() + more <= a.Capacity() || Enlarge(a, more);
    }
    template <class T>
    bool Enlarge(PlainArray<T>& a, std::size_t more);
    // Appends one line (its line end taken off), cut at 255 characters and packed, of
    // which the first `plain` bytes are already at the arena's end as they stand;
    // false without memory.
    bool AddLine(LogReader& r, const std::uint8_t* line, std::size_t length, std::size_t plain);
    bool Load(LogReader& r, TextFile& f);

    SharedState& shared_;
    DosFiles& dos_;
    TextFiles& textFiles_;
    ErrorReporter& reporter_;
    Allocator& allocator_;
    std::size_t readBlock_;
};

}  // namespace qm
