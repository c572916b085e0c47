#include "console/logreader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/textutils.h"

namespace qm {
namespace {

// A packed line is never longer than twice the line: a run takes at most three bytes for
// four or more characters, the escape byte two for one.
constexpr std::size_t PackedRoom(std::size_t length) { return 2 * length; }

// The arena never needs more than this, whatever the size of the file.
constexpr std::size_t kLargestArena = LogReader::kMostLines * PackedRoom(TextFiles::kLongestLine);

// A log is read no further than its first 65,535 lines could reach at their longest,
// line ends included: nothing beyond could be shown, and a huge log (a sparse one, or
// one without line ends) would otherwise be read to its end.
constexpr std::size_t kMostBytesRead = LogReader::kMostLines * (TextFiles::kLongestLine + 2);

// A plain line is looked for among the next 256 bytes: up to 255 characters and the LF.
constexpr std::size_t kPlainLine = TextFiles::kLongestLine + 1;
// Room at the arena's end for a plain line and the 16 bytes its copy may write beyond.
constexpr std::size_t kPlainRoom = kPlainLine + 16;

}  // namespace

Text LogReader::GetLine(std::uint32_t n) const {
    const std::uint16_t count = LineCount();
    if (count == 0 || n > count) return Text();
    const std::size_t index = n == 0 ? 0 : n - 1;
    const std::uint32_t from = starts_.Data()[index], to = starts_.Data()[index + 1];
    return UnpackRuns(std::string_view(reinterpret_cast<const char*>(packed_.Data()) + from, to - from));
}

template <class T>
bool LogFileReader::Enlarge(PlainArray<T>& a, std::size_t more) {
    const std::size_t wanted = std::max({a.Capacity() * 2, a.Size() + more, 4096 / sizeof(T)});
    return allocator_.Grant(wanted * sizeof(T)) && a.Resize(wanted);
}

bool LogFileReader::AddLine(LogReader& r, const std::uint8_t* line, std::size_t length, std::size_t plain) {
    // Cut first, then a CR that stood before the LF belongs to the line end, as a text
    // file line read gives it.
    length = std::min(length, TextFiles::kLongestLine);
    if (length > 0 && line[length - 1] == '\r') --length;
    plain = std::min(plain, length);
    if (!Reserve(r.packed_, PackedRoom(length)) || !Reserve(r.starts_, 1)) return false;
    r.packed_.Grow(plain + PackRuns(line + plain, length - plain, r.packed_.End() + plain, PackedRoom(length) - plain));
    *r.starts_.End() = static_cast<std::uint32_t>(r.packed_.Size());
    r.starts_.Grow(1);
    return true;
}

bool LogFileReader::Load(LogReader& r, TextFile& f) {
    // The read block comes from the heap, which keeps it for the next log.
    std::unique_ptr<std::uint8_t[]> block;
    if (!allocator_.Grant(readBlock_)) return false;
    try {
        block = std::make_unique_for_overwrite<std::uint8_t[]>(readBlock_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!Reserve(r.starts_, 1)) return false;
    *r.starts_.End() = 0;
    r.starts_.Grow(1);
    // A log's packed lines seldom take more than the file: room for that at once, so the
    // arena seldom moves; what is left over is given back at the end.
    const std::size_t estimate = std::min<std::size_t>(textFiles_.TextFileSize(f), kLargestArena);
    if (!Reserve(r.packed_, estimate + 2 * readBlock_ + kPlainRoom)) return false;

    // A line that crosses a block boundary is gathered here, cut at 255 characters.
    std::uint8_t line[TextFiles::kLongestLine];
    std::size_t lineLength = 0;
    bool inLine = false;  // bytes of a line without its end have been read
    auto gather = [&](const std::uint8_t* from, std::size_t length) {
        const std::size_t take = std::min(length, TextFiles::kLongestLine - lineLength);
        std::memcpy(line + lineLength, from, take);
        lineLength += take;
        inLine = true;
    };
    std::size_t left = kMostBytesRead;
    for (;;) {
        if (left == 0) {
            // Whatever is left of the file is not read: only whether there is any.
            std::uint8_t more = 0;
            r.truncated_ = textFiles_.ReadTextBlock(f, &more, 1) != 0;
            if (shared_.IoError != 0) return false;
            break;
        }
        const std::size_t done = textFiles_.ReadTextBlock(f, block.get(), std::min(readBlock_, left));
        if (shared_.IoError != 0) return false;  // the text files have reported it
        if (done == 0) break;
        left -= done;
        // Room for every line the block ends, each packed at its longest, and the copy's
        // 16 bytes beyond the last: no line of the block needs to ask again.
        if (!Reserve(r.packed_, 2 * done + kPlainRoom) || !Reserve(r.starts_, done + 1)) return false;
        const std::uint8_t* at = block.get();
        const std::uint8_t* const end = at + done;
        while (at < end) {
            // Most lines lie whole in the block and have nothing to pack: their bytes are
            // copied while their end is looked for.
            std::size_t plain = 0;
            if (!inLine && r.LineCount() < LogReader::kMostLines) {
                const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(end - at), kPlainLine);
                plain = CopyPlainLineStart(at, limit, r.packed_.End());
                if (plain < limit && at[plain] == '\n') {
                    r.packed_.Grow(plain > 0 && at[plain - 1] == '\r' ? plain - 1 : plain);
                    *r.starts_.End() = static_cast<std::uint32_t>(r.packed_.Size());
                    r.starts_.Grow(1);
                    at += plain + 1;
                    continue;
                }
            }
            // Otherwise the line end is looked for first; the plain start already copied
            // stays.
            const auto* lf = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (lf == nullptr) {
                gather(at, static_cast<std::size_t>(end - at));
                break;
            }
            if (r.LineCount() >= LogReader::kMostLines) {
                r.truncated_ = true;
                return true;
            }
            const auto length = static_cast<std::size_t>(lf - at);
            if (!inLine) {
                if (!AddLine(r, at, length, plain)) return false;  // the whole line lies in the block
            } else {
                gather(at, length);
                if (!AddLine(r, line, lineLength, 0)) return false;
                lineLength = 0;
                inLine = false;
            }
            at = lf + 1;
        }
    }
    // The last line may end without a line end.
    if (inLine) {
        if (r.LineCount() >= LogReader::kMostLines) {
            r.truncated_ = true;
            return true;
        }
        return AddLine(r, line, lineLength, 0);
    }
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
        made->fileName_ = name;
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
    // Give back what the arena and the index hold beyond their lines (to the page); a
    // shrink that fails leaves the block as it was.
    made->packed_.Resize(made->packed_.Size());
    made->starts_.Resize(made->starts_.Size());
    reader = std::move(made);
    return true;
}

}  // namespace qm
