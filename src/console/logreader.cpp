#include "console/logreader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/textutils.h"

namespace qm {
namespace {

constexpr std::uint8_t kRunMark = 0xFF;

// True when one of the eight bytes of x is zero.
constexpr bool HasZeroByte(std::uint64_t x) {
    return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

}  // namespace

void AppendPackedRuns(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
    size = std::min(size, TextFiles::kLongestLine);
    // A packed line is never longer than twice the line: it is built here, then copied once.
    std::uint8_t packed[2 * TextFiles::kLongestLine];
    std::uint8_t* to = packed;
    std::size_t i = 0;
    while (i < size) {
        // Every byte that neither starts a run nor is the escape byte stands for itself:
        // find the next one that does, eight bytes at a time where possible.
        std::size_t j = i;
        while (j + 9 <= size) {
            std::uint64_t here, next;
            std::memcpy(&here, in + j, 8);
            std::memcpy(&next, in + j + 1, 8);
            if (HasZeroByte(here ^ next) || HasZeroByte(~here)) break;
            j += 8;
        }
        while (j < size && in[j] != kRunMark && !(j + 1 < size && in[j] == in[j + 1])) ++j;
        std::memcpy(to, in + i, j - i);
        to += j - i;
        if (j >= size) break;
        const std::uint8_t c = in[j];
        std::size_t count = 1;
        while (j + count < size && count < 255 && in[j + count] == c) ++count;
        i = j + count;
        if (count >= 4) {
            *to++ = kRunMark;
            *to++ = static_cast<std::uint8_t>(count);
            *to++ = c;
        } else if (c == kRunMark) {
            *to++ = kRunMark;
            *to++ = static_cast<std::uint8_t>(count);
        } else {
            for (std::size_t k = 0; k < count; ++k) *to++ = c;
        }
    }
    out.insert(out.end(), packed, to);
}

Text LogReader::GetLine(std::uint32_t n) const {
    const std::uint16_t count = LineCount();
    if (count == 0 || n > count) return Text();
    const std::size_t index = n == 0 ? 0 : n - 1;
    const std::uint32_t from = starts_[index], to = starts_[index + 1];
    return UnpackRuns(std::string_view(reinterpret_cast<const char*>(packed_.data()) + from, to - from));
}

template <class T>
bool LogFileReader::Reserve(std::vector<T>& v, std::size_t more) {
    if (v.size() + more <= v.capacity()) return true;
    const std::size_t wanted = std::max({v.capacity() * 2, v.size() + more, std::size_t{4096}});
    if (!allocator_.Grant(wanted * sizeof(T))) return false;
    try {
        v.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool LogFileReader::AddLine(LogReader& r, const std::uint8_t* line, std::size_t length) {
    // A run takes at most three bytes for four or more characters, the escape byte two
    // for one: a packed line is never longer than twice the line.
    if (!Reserve(r.packed_, 2 * length) || !Reserve(r.starts_, 1)) return false;
    AppendPackedRuns(line, length, r.packed_);
    r.starts_.push_back(static_cast<std::uint32_t>(r.packed_.size()));
    return true;
}

bool LogFileReader::Load(LogReader& r, TextFile& f) {
    std::vector<std::uint8_t> block;
    if (!Reserve(block, kReadBlock)) return false;
    block.resize(kReadBlock);
    if (!Reserve(r.starts_, 1)) return false;
    r.starts_.push_back(0);

    // A line that crosses a block boundary is gathered here, cut at 255 characters.
    std::uint8_t line[TextFiles::kLongestLine];
    std::size_t lineLength = 0;
    bool inLine = false;  // bytes of a line without its end have been read
    auto endLine = [&](const std::uint8_t* text, std::size_t length) {
        // A CR before the LF belongs to the line end.
        if (length > 0 && text[length - 1] == '\r') --length;
        return AddLine(r, text, length);
    };
    for (;;) {
        std::uint16_t done = 0;
        const int code = dos_.Read(f.handle, block.data(), kReadBlock, done);
        if (code != 0) {
            shared_.IoError = static_cast<std::int16_t>(code);
            reporter_.ReportIoError(r.fileName_);
            return false;
        }
        if (done == 0) break;
        std::size_t at = 0;
        while (at < done) {
            const std::uint8_t* from = block.data() + at;
            const auto* lf = static_cast<const std::uint8_t*>(std::memchr(from, '\n', done - at));
            const std::size_t take = lf ? static_cast<std::size_t>(lf - from) : done - at;
            if (lf && r.LineCount() >= LogReader::kMostLines) {
                r.truncated_ = true;
                return true;
            }
            if (lf && !inLine && take <= TextFiles::kLongestLine) {
                if (!endLine(from, take)) return false;  // the whole line lies in the block
            } else {
                const std::size_t room = TextFiles::kLongestLine - lineLength;
                std::memcpy(line + lineLength, from, std::min(take, room));
                lineLength += std::min(take, room);
                inLine = true;
                if (lf) {
                    if (!endLine(line, lineLength)) return false;
                    lineLength = 0;
                    inLine = false;
                }
            }
            at += take + (lf ? 1 : 0);
        }
    }
    // The last line may end without a line end.
    if (inLine) {
        if (r.LineCount() >= LogReader::kMostLines) {
            r.truncated_ = true;
            return true;
        }
        return AddLine(r, line, lineLength);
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
        const bool attributesKnown = dos_.GetAttributes(host, made->savedAttributes_) == 0;
        if (attributesKnown) dos_.SetAttributes(host, 0);
        TextFile f;
        textFiles_.OpenTextFile(f, PathText(name), TextMode::Read);
        if (shared_.IoError == 0) {
            loaded = Load(*made, f);
            const std::int16_t error = shared_.IoError;
            textFiles_.CloseTextFile(f);
            if (error != 0) shared_.IoError = error;  // a read error outlives the close
        }
        if (attributesKnown) dos_.SetAttributes(host, made->savedAttributes_);
    }
    if (!loaded) {
        if (shared_.IoError == 0) {
            shared_.IoError = DosError::NotEnoughMemory;
            reporter_.ReportIoError(name);
        }
        return false;
    }
    reader = std::move(made);
    return true;
}

}  // namespace qm
