#pragma once
// The log file reader: a job's whole log held in memory, so that the log viewer can show
// any line at once. The file is read straight into one arena and its lines stay where the
// read put them, each with its line end; a line that holds runs of four or more equal
// characters is run-length packed where it lies, and ends with an LF too. An index says
// where each line begins and whether it is packed, so a line costs its bytes and one
// offset, and line n is found without walking the lines before it.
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

// A log's lines in one block that grows and shrinks where it lies (see LargeBlock): the
// arena of their bytes at its start, the index of where each line begins at its end, so
// that a large log's index lies in the huge page that the arena's end takes anyway. When
// the load is done, Settle moves the index to follow the bytes and gives back the rest.
class LineStore {
public:
    // The index never needs room for more: 65,535 lines, and what the marking of a
    // stretch of 4 KB may write beyond them (a line a byte and three more).
    static constexpr std::size_t kMostLineRoom = 65535 + 4096 + 16;

    std::uint8_t* Bytes() { return block_.Data(); }
    const std::uint8_t* Bytes() const { return block_.Data(); }
    std::size_t ByteCount() const { return bytes_; }
    // The bytes the arena may take before it meets the index.
    std::size_t ByteRoom() const { return indexAt_; }
    void GrowBytes(std::size_t count) { bytes_ += count; }
    // Forgets the bytes from `count` on (never more than it holds).
    void CutBytes(std::size_t count) { bytes_ = std::min(bytes_, count); }

    std::uint32_t* Index() { return reinterpret_cast<std::uint32_t*>(block_.Data() + indexAt_); }
    const std::uint32_t* Index() const { return reinterpret_cast<const std::uint32_t*>(block_.Data() + indexAt_); }
    std::size_t Lines() const { return lines_; }
    std::size_t LineRoom() const { return lineRoom_; }
    void GrowLines(std::size_t count) { lines_ += count; }

    std::size_t BytesHeld() const { return block_.Size(); }
    // Makes the block hold room for at least `byteRoom` bytes and exactly `lineRoom`
    // lines, the index moved to its end; false when the memory can't be had (the store
    // then as it was).
    bool Resize(std::size_t byteRoom, std::size_t lineRoom);
    // The index moved to follow the bytes, the block shrunk to both; a shrink that fails
    // leaves the block as large as it was.
    void Settle();

private:
    LargeBlock block_;
    std::size_t bytes_ = 0;
    std::size_t indexAt_ = 0;  // a multiple of four
    std::size_t lines_ = 0;
    std::size_t lineRoom_ = 0;
};

// One loaded log; read-only for its whole life.
class LogReader {
public:
    // The line count is 16-bit: a longer log keeps its first 65,535 lines. The reader
    // stops there, or where those lines could reach at their longest (255 characters
    // and CR LF each), so a huge log is never read whole.
    static constexpr std::uint32_t kMostLines = 65535;

    std::uint16_t LineCount() const { return static_cast<std::uint16_t>(store_.Lines()); }
    // Line n (1-based; 0 gives the first), unpacked; empty past the last line.
    Text GetLine(std::uint32_t n) const;
    // The log went on beyond what the reader keeps.
    bool Truncated() const { return truncated_; }
    // The bytes that the lines take in memory: the arena and the index, as mapped.
    std::size_t BytesHeld() const { return store_.BytesHeld(); }

private:
    friend class LogFileReader;
    // An index entry: where the line begins in the arena, and whether it is packed. The
    // arena never holds more than the reader reads, well below 2^31 bytes.
    static constexpr std::uint32_t kPacked = 0x80000000u;
    static constexpr std::uint32_t kWhere = ~kPacked;

    std::uint8_t savedAttributes_ = 0;
    bool truncated_ = false;
    // Every line, plain or packed, ends with an LF in the arena, the last one too; the
    // index's entry k is line k + 1's.
    LineStore store_;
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
    // Makes room for `bytes` more bytes in the arena and `lines` more lines in the index,
    // asking the allocator seam for each growth; false when memory runs out.
    bool Reserve(LineStore& store, std::size_t bytes, std::size_t lines) {
        return (store.ByteCount() + bytes <= store.ByteRoom() && store.Lines() + lines <= store.LineRoom()) ||
               Enlarge(store, bytes, lines);
    }
    bool Enlarge(LineStore& store, std::size_t bytes, std::size_t lines);
    // Packs the line of `length` bytes before its LF that lies in the arena from `from`,
    // where it lies and with an LF after it, when that makes it shorter; gives the bytes
    // saved, 0 when it was left as it was.
    static std::size_t PackInPlace(LogReader& r, std::size_t from, std::size_t length);
    // Ends, as the index's next lines, the lines that the arena holds from `lineStart` on
    // up to their LFs, moves `lineStart` to the line then under way and adds to `waste`
    // the bytes the ended lines do not keep. False when 65,535 lines are kept and more
    // follows. The index needs room for a line a byte and what the marking writes beyond.
    static bool EndLines(LogReader& r, std::size_t& lineStart, std::size_t& waste);
    // Moves the lines together, each as it keeps itself: closes the gaps that packed, cut
    // and unfinished lines left behind.
    static void Compact(LogReader& r);
    bool Load(LogReader& r, TextFile& f);

    SharedState& shared_;
    DosFiles& dos_;
    TextFiles& textFiles_;
    ErrorReporter& reporter_;
    Allocator& allocator_;
    std::size_t readBlock_;
};

}  // namespace qm
