#include "console/logreader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "files/bytemarks.h"
#include "files/textutils.h"

namespace qm {
namespace {

// A log is read no further than its first 65,535 lines could reach at their longest,
// line ends included: nothing beyond could be shown, and a huge log (a sparse one, or
// one without line ends) would otherwise be read to its end.
constexpr std::size_t kMostBytesRead = LogReader::kMostLines * (TextFiles::kLongestLine + 2);

// What is looked at of a plain line: up to 255 characters and the LF.
constexpr std::size_t kPlainSpan = TextFiles::kLongestLine + 1;
// A packed line is never longer than twice the line: a run takes at most three bytes for
// four or more characters, the mark byte two for one. Its LF follows.
constexpr std::size_t kPackedRoom = 2 * TextFiles::kLongestLine;
constexpr std::size_t kPackedSpan = kPackedRoom + 1;

constexpr std::uint8_t kRunMark = 0xFF;

// The characters that a line of `length` bytes before its LF shows: cut at 255, then a CR
// left at the end belongs to the line end, as a text file line read gives it.
std::size_t ShownLength(const std::uint8_t* line, std::size_t length) {
    length = std::min(length, TextFiles::kLongestLine);
    if (length > 0 && line[length - 1] == '\r') --length;
    return length;
}

// The bytes of a packed line before its LF, looked for among `most`: a count byte that
// happens to be 10 is inside its code.
std::size_t PackedLength(const std::uint8_t* at, std::size_t most) {
    std::size_t i = 0;
    while (i < most && at[i] != '\n') i += at[i] != kRunMark ? 1 : (i + 1 < most && at[i + 1] > 3 ? 3 : 2);
    return std::min(i, most);
}

// The bytes of a plain line before its LF, looked for among `most`; `most` when none is.
std::size_t PlainLength(const std::uint8_t* at, std::size_t most) {
    const void* lf = std::memchr(at, '\n', most);
    return lf == nullptr ? most : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - at);
}

}  // namespace

bool LineStore::Resize(std::size_t byteRoom, std::size_t lineRoom) {
    const std::size_t indexBytes = lineRoom * sizeof(std::uint32_t);
    if (!block_.Resize(std::max(byteRoom, bytes_) + indexBytes)) return false;
    const std::size_t to = (block_.Size() - indexBytes) / 4 * 4;
    std::memmove(block_.Data() + to, block_.Data() + indexAt_, lines_ * sizeof(std::uint32_t));
    indexAt_ = to;
    lineRoom_ = lineRoom;
    return true;
}

void LineStore::Settle() {
    const std::size_t to = (bytes_ + 3) / 4 * 4;
    std::memmove(block_.Data() + to, block_.Data() + indexAt_, lines_ * sizeof(std::uint32_t));
    indexAt_ = to;
    lineRoom_ = lines_;
    block_.Resize(indexAt_ + lines_ * sizeof(std::uint32_t));
}

Text LogReader::GetLine(std::uint32_t n) const {
    const std::uint16_t count = LineCount();
    if (count == 0 || n > count) return Text();
    const std::uint32_t entry = store_.Index()[n == 0 ? 0 : n - 1];
    const std::size_t from = entry & kWhere;
    const std::uint8_t* const at = store_.Bytes() + from;
    const std::size_t left = store_.ByteCount() - from;
    if ((entry & kPacked) != 0)
        return UnpackRuns(std::string_view(reinterpret_cast<const char*>(at), PackedLength(at, std::min(left, kPackedSpan))));
    return Text(std::string_view(reinterpret_cast<const char*>(at), ShownLength(at, PlainLength(at, std::min(left, kPlainSpan)))));
}

bool LogFileReader::Enlarge(LineStore& store, std::size_t bytes, std::size_t lines) {
    const std::size_t byteRoom = store.ByteCount() + bytes <= store.ByteRoom()
                                     ? store.ByteRoom()
                                     : std::max(store.ByteRoom() * 2, store.ByteCount() + bytes);
    const std::size_t lineRoom = store.Lines() + lines <= store.LineRoom()
                                     ? store.LineRoom()
                                     : std::min(std::max(store.LineRoom() * 2, store.Lines() + lines), LineStore::kMostLineRoom);
    return allocator_.Grant(byteRoom + lineRoom * sizeof(std::uint32_t)) && store.Resize(byteRoom, lineRoom);
}

std::size_t LogFileReader::PackInPlace(LogReader& r, std::size_t from, std::size_t length) {
    std::uint8_t* const line = r.store_.Bytes() + from;
    std::uint8_t packed[kPackedRoom];
    const std::size_t size = PackRuns(line, ShownLength(line, length), packed, sizeof packed);
    if (size >= length) return 0;
    std::memcpy(line, packed, size);
    line[size] = '\n';
    return length - size;
}

void LogFileReader::Compact(LogReader& r) {
    std::uint8_t* const data = r.store_.Bytes();
    const std::size_t size = r.store_.ByteCount();
    std::size_t to = 0;
    for (std::size_t k = 0; k < r.store_.Lines(); ++k) {
        std::uint32_t& entry = r.store_.Index()[k];
        const std::size_t from = entry & LogReader::kWhere;
        const bool packed = (entry & LogReader::kPacked) != 0;
        const std::size_t length =
            packed ? PackedLength(data + from, std::min(size - from, kPackedSpan))
                   : std::min(PlainLength(data + from, std::min(size - from, kPlainSpan)), TextFiles::kLongestLine);
        std::memmove(data + to, data + from, length);
        data[to + length] = '\n';
        entry = static_cast<std::uint32_t>(to) | (entry & LogReader::kPacked);
        to += length + 1;
    }
    r.store_.CutBytes(to);
}

// Clears the marks from bit `from` of the words on.
void ClearMarksFrom(std::uint64_t* marks, std::size_t words, std::size_t from) {
    for (std::size_t w = from / 64; w < words; ++w) {
        const std::size_t first = w == from / 64 ? from % 64 : 0;
        marks[w] &= first == 0 ? 0 : ~std::uint64_t{0} >> (64 - first);
    }
}

bool LogFileReader::EndLines(LogReader& r, std::size_t& lineStart, std::size_t& waste) {
    const std::uint8_t* const data = r.store_.Bytes();
    const std::size_t end = r.store_.ByteCount();
    constexpr std::size_t kWords = 64;
    std::uint64_t runs[kWords];
    bool underWayPacks = false;  // a run starts among the shown characters of the line under way
    for (std::size_t base = lineStart; base < end; base += 64 * kWords) {
        const std::size_t bytes = std::min(64 * kWords, end - base), words = (bytes + 63) / 64;
        // out[k] is where the k-th line that ends here begins, the line under way first;
        // out[ended] is where the line then under way begins.
        std::uint32_t* const out = r.store_.Index() + r.store_.Lines();
        out[0] = static_cast<std::uint32_t>(lineStart);
        const std::size_t ended = MarkLines(data + base, bytes, static_cast<std::uint32_t>(base), out + 1, runs);
        // A run needs three more bytes, which come with the next block (where it can only
        // start in the line under way).
        if (base + bytes == end) ClearMarksFrom(runs, words, bytes >= 3 ? bytes - 3 : 0);
        const std::size_t kept = std::min<std::size_t>(ended, LogReader::kMostLines - r.LineCount());
        // What a line longer than 255 characters holds beyond them is not kept (a loop
        // without a branch, which the compiler runs many lines at a time).
        for (std::size_t k = 0; k < kept; ++k) {
            const std::size_t length = (out[k + 1] & LogReader::kWhere) - 1 - (out[k] & LogReader::kWhere);
            waste += length > TextFiles::kLongestLine ? length - TextFiles::kLongestLine : 0;
        }
        // A line is packed when a run starts among its shown characters (never at its LF).
        auto pack = [&](std::size_t k) {
            const std::size_t from = out[k] & LogReader::kWhere, length = (out[k + 1] & LogReader::kWhere) - 1 - from;
            if (out[k] & LogReader::kPacked) return;
            const std::size_t saved = PackInPlace(r, from, length);
            if (saved == 0) return;
            out[k] |= LogReader::kPacked;
            waste += saved - (length > TextFiles::kLongestLine ? length - TextFiles::kLongestLine : 0);
        };
        if (kept > 0 && std::exchange(underWayPacks, false)) pack(0);
        std::size_t line = 0;
        for (std::size_t w = 0; w < words && line <= kept; ++w) {
            const std::size_t wordStart = base + 64 * w;
            for (std::uint64_t bits = runs[w]; bits != 0;) {
                const std::size_t at = wordStart + static_cast<std::size_t>(std::countr_zero(bits));
                while (line < ended && (out[line + 1] & LogReader::kWhere) <= at + 1) ++line;
                if (line > kept || (line == kept && kept < ended)) break;  // beyond the lines kept
                const std::size_t next = line < kept ? out[line + 1] & LogReader::kWhere : end;
                if (at - (out[line] & LogReader::kWhere) < TextFiles::kLongestLine) {
                    if (line < kept) pack(line);
                    else underWayPacks = true;
                }
                // The line's other runs change nothing.
                bits = next - wordStart >= 64 ? 0 : bits & (~std::uint64_t{0} << (next - wordStart));
            }
        }
        r.store_.GrowLines(kept);
        lineStart = out[kept] & LogReader::kWhere;
        if (r.LineCount() == LogReader::kMostLines && lineStart < end) return false;
    }
    // Of a line without its end only what could be shown is kept.
    r.store_.CutBytes(lineStart + kPlainSpan);
    return true;
}

bool LogFileReader::Load(LogReader& r, TextFile& f) {
    // The file is read straight into the arena, where its lines stay: room for as much of
    // it as is read at once and for as many lines as it can hold, so the block seldom
    // moves. Beyond each block: the LF that may end the last line, and what the marking
    // reads past the data.
    constexpr std::size_t kBeyond = 1 + 64 + 3;
    constexpr std::size_t kMarkedBeyond = LineStore::kMostLineRoom - LogReader::kMostLines;
    const std::size_t estimate = std::min<std::size_t>(textFiles_.TextFileSize(f), kMostBytesRead);
    LineStore& store = r.store_;
    if (!Reserve(store, estimate + readBlock_ + kBeyond, std::min<std::size_t>(estimate + 1, LogReader::kMostLines) + kMarkedBeyond))
        return false;
    std::size_t lineStart = 0;  // where the line not yet ended begins
    std::size_t waste = 0;      // bytes of the lines that they do not keep
    // Room for a line a byte not yet ended, up to the most lines kept.
    auto reserveLines = [&] {
        return Reserve(store, 0, std::min(store.ByteCount() - lineStart, LogReader::kMostLines - store.Lines()) + kMarkedBeyond);
    };
    bool whole = true;
    std::size_t left = kMostBytesRead;
    for (;;) {
        if (left == 0) {
            // Whatever is left of the file is not read: only whether there is any.
            std::uint8_t more = 0;
            r.truncated_ = textFiles_.ReadTextBlock(f, &more, 1) != 0;
            if (shared_.IoError != 0) return false;
            break;
        }
        const std::size_t ask = std::min(readBlock_, left);
        if (!Reserve(store, ask + kBeyond, 0)) return false;
        const std::size_t done = textFiles_.ReadTextBlock(f, store.Bytes() + store.ByteCount(), ask);
        if (shared_.IoError != 0) return false;  // the text files have reported it
        if (done == 0) break;
        left -= done;
        store.GrowBytes(done);
        if (!reserveLines()) return false;
        if (!(whole = EndLines(r, lineStart, waste))) break;
    }
    // The last line may end without a line end: it is given one.
    if (whole && lineStart < store.ByteCount()) {
        store.Bytes()[store.ByteCount()] = '\n';
        store.GrowBytes(1);
        if (!reserveLines()) return false;
        whole = EndLines(r, lineStart, waste);
    }
    if (!whole) r.truncated_ = true;
    store.CutBytes(lineStart);
    // Where lines were packed or cut, the gaps they left are closed when they come to
    // more than an eighth of the arena.
    if (8 * waste > store.ByteCount()) Compact(r);
    return true;
}

bool LogFileReader::OpenLogReader(std::unique_ptr<LogReader>& reader, const Text& fileName) {
    reader.reset();
    shared_.CancelFlag = false;
    shared_.IoError = 0;
    Text name = fileName;
    UpperCaseInPlace(name);

    auto made = TryMake<LogReader>(allocator_);
    bool loaded = false;
    if (made) {
        const std::string host = name.Str();
        // Only a read-only, hidden or system bit can stop the open; a file without them is
        // left as it is, which clearing and putting back would come to.
        constexpr std::uint8_t kInTheWay = DosAttribute::ReadOnly | DosAttribute::Hidden | DosAttribute::System;
        const bool attributesCleared = dos_.GetAttributes(host, made->savedAttributes_) == 0 &&
                                     (made->savedAttributes_ & kInTheWay) != 0;
        if (attributesCleared) dos_.SetAttributes(host, 0);
        TextFile f;
        textFiles_.OpenTextFile(f, PathText(name), TextMode::Read);
        if (shared_.IoError == 0) {
            loaded = Load(*made, f);
            const std::int16_t error = shared_.IoError;
            textFiles_.CloseTextFile(f);
            if (error != 0) shared_.IoError = error;  // a read error outlives the close
        }
        if (attributesCleared) dos_.SetAttributes(host, made->savedAttributes_);
    }
    if (!loaded) {
        if (shared_.IoError == 0) {
            shared_.IoError = DosError::NotEnoughMemory;
            reporter_.ReportIoError(name);
        }
        return false;
    }
    // Give back what the block holds beyond the lines (to the page).
    made->store_.Settle();
    reader = std::move(made);
    return true;
}

}  // namespace qm
