/*
 * Reads and writes text files line by line through one buffer per file, on top of DOS handles.
 * Opening sets the file's state, which decides whether later calls may read or write. Reading
 * calls consume the bytes between position and end and refill the buffer when they meet, while
 * writing calls gather bytes up to end until Flush sends them out. Outcomes travel through the
 * shared IoError rather than return values, and Report passes them to the user. A written file has
 * to be closed with CloseTextFile, since the last lines may still be only in the buffer.
 */
#include "toolkit/textfiles.h"

#include <algorithm>
#include <cstring>

namespace qm {
namespace {

// The run-time library's codes for a file in the wrong state and for a short write.
constexpr int kFileNotOpen = 103;
constexpr int kNotOpenForInput = 104;
constexpr int kNotOpenForOutput = 105;
constexpr int kDiskWriteError = 101;

}  // namespace

void TextFiles::Startup() {
    trace_.BeginRaw(" *LINEKIT  - ");
    trace_.Done();
}

// Silent when there is no error or when the code's low byte is in the ignored set. An ignored
// error still stays in IoError, so the caller can see it.
void TextFiles::Report(const PathText& name) {
    if (shared_.IoError == 0 || shared_.IgnoredIoErrors.test(static_cast<std::size_t>(shared_.IoError & 0xFF)))
        return;
    reporter_.ReportIoError(name);
}

// Has meaning only after Report, which gives the user the chance to cancel. An ignored error
// counts as final here, because nobody was asked about it and a loop would otherwise never end.
bool TextFiles::RetryGoesOn() const {
    return shared_.IoError != 0 &&
           !shared_.IgnoredIoErrors.test(static_cast<std::size_t>(shared_.IoError & 0xFF)) && !shared_.CancelFlag;
}

// One attempt without any reporting, so that the caller can repeat it. Append turns into a create
// when the file does not exist yet.
int TextFiles::OpenOnce(TextFile& f, std::uint8_t mode, std::uint8_t& access) {
    const std::string name = f.name.Str();
    if (mode == TextMode::Rewrite) return dos_.Create(name, 0, f.handle);
    if (mode == TextMode::Append) {
        int code = dos_.Open(name, access, f.handle);
        if (code == DosError::FileNotFound) return dos_.Create(name, 0, f.handle);
        if (code != 0) return code;
        std::uint32_t position = 0;
        code = dos_.Seek(f.handle, 0, SeekOrigin::End, position);
        // The handle is released here because a retry opens the file again and would overwrite the
        // number.
        if (code != 0) dos_.Close(f.handle);
        return code;
    }
    return dos_.Open(name, access, f.handle);
}

void TextFiles::OpenTextFile(TextFile& f, const PathText& name, std::uint8_t mode) {
    shared_.CancelFlag = false;
    files_.ReadOnlyCleared = false;
    if (TextFileIsOpen(f)) dos_.Close(f.handle);  // a variable bound anew lets go of its old file
    f = TextFile{};
    f.name = name;
    f.printer = dos_.IsPrinter(name.Str());
    std::uint8_t access = DosAccess::ReadDenyNone;
    if (mode != TextMode::Read) {
        access = DosAccess::ReadWriteCompatibility;
        dos_.SetAttributes(name.Str(), 0);  // a read-only file becomes writable; a failure does not matter
    }
    for (;;) {
        // OpenOnce takes the access mode from this loop, so after the switch below all later
        // retries use the compatibility mode and the switch happens at most once.
        shared_.IoError = static_cast<std::int16_t>(OpenOnce(f, mode, access));
        // Some file servers refuse the deny-none mode: ask again in the compatibility mode.
        if (shared_.IoError == DosError::AccessDenied && access == DosAccess::ReadDenyNone) {
            access = DosAccess::ReadCompatibility;
            continue;
        }
        Report(name);
        if (!RetryGoesOn()) break;
    }
    if (shared_.IoError != 0) {
        // Handle 0 together with the Closed state of the fresh record makes TextFileIsOpen false,
        // so a later close does not touch a foreign handle.
        f.handle = 0;
        return;
    }
    f.state = mode == TextMode::Read ? TextFile::State::Input : TextFile::State::Output;
    f.buffer.resize(kBlockSize);
}

// Both callers come here with nothing unread, so the move normally carries zero bytes and a whole
// block of 16384 is asked for, which fits the 16-bit count.
bool TextFiles::Refill(TextFile& f) {
    // Keep what is not yet read at the front of the buffer.
    if (f.position > 0) {
        std::memmove(f.buffer.data(), f.buffer.data() + f.position, f.end - f.position);
        f.end -= f.position;
        f.position = 0;
    }
    std::uint16_t done = 0;
    const auto room = static_cast<std::uint16_t>(f.buffer.size() - f.end);
    const int code = dos_.Read(f.handle, f.buffer.data() + f.end, room, done);
    if (code != 0) {
        shared_.IoError = static_cast<std::int16_t>(code);
        return false;
    }
    f.end += done;
    // Only a short read marks the end. A file of exactly 16384 bytes therefore needs a second
    // read, which delivers 0 bytes and sets the flag.
    if (done < room) f.hostAtEnd = true;
    return true;
}

// May read ahead to find out, because an empty buffer alone does not prove the end. A file not
// open for input counts as ended, so a loop over it stops at once.
bool TextFiles::TextFileAtEnd(TextFile& f) {
    if (f.state != TextFile::State::Input) return true;
    if (f.position < f.end) return false;
    if (f.hostAtEnd) return true;
    const std::int16_t saved = shared_.IoError;
    if (!Refill(f)) {
        shared_.IoError = saved;  // the read that follows meets the error again and reports it
        return false;
    }
    return f.position >= f.end;
}

// At the end of the file s becomes empty without an error, so callers test TextFileAtEnd first.
// After a cancelled error s keeps its old value.
void TextFiles::ReadTextLine(TextFile& f, Text& s, std::size_t capacity) {
    if (shared_.IoError != 0) return;
    shared_.CancelFlag = false;
    if (f.state != TextFile::State::Input) {
        shared_.IoError = static_cast<std::int16_t>(f.state == TextFile::State::Closed ? kFileNotOpen
                                                                                         : kNotOpenForInput);
        Report(f.name);
        return;
    }
    Text line;
    bool lineEnded = false;
    bool failed = false;
    while (!lineEnded) {
        if (f.position >= f.end) {
            if (f.hostAtEnd || !Refill(f)) {
                failed = !f.hostAtEnd;
                break;
            }
            if (f.position >= f.end) break;
        }
        const std::uint8_t* from = f.buffer.data() + f.position;
        const std::size_t available = f.end - f.position;
        const void* lf = std::memchr(from, '\n', available);
        // Without a LF in the buffer everything available is taken and the loop refills, which
        // joins a line that crosses a block border.
        const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - from) : available;
        // Beyond 255 characters the rest of the line is skipped.
        line.Append(std::string_view(reinterpret_cast<const char*>(from),
                                     std::min(take, kLongestLine - line.Length())));
        // Moves past the skipped characters as well, otherwise the next call would return the tail
        // of a long line as a line of its own.
        f.position += take;
        if (lf) {
            ++f.position;
            lineEnded = true;
        }
    }
    // A CR that stood before the LF belongs to the line end (a cut line has lost it already).
    if (lineEnded && line.Last() == '\r') line.SetLength(line.Length() - 1);
    if (!failed) shared_.IoError = 0;
    Report(f.name);
    if (shared_.CancelFlag) return;
    // A capacity of 81 leaves room for 80 characters, and a capacity of 0 gives an empty text
    // instead of wrapping below zero.
    line.SetLength(std::min(line.Length(), capacity > 0 ? capacity - 1 : 0));
    s = line;
}

// Reads straight into the caller's memory once the buffer is drained, so block and line reads can
// be mixed without losing bytes.
std::size_t TextFiles::ReadTextBlock(TextFile& f, std::uint8_t* to, std::size_t size) {
    if (shared_.IoError != 0) return 0;
    shared_.CancelFlag = false;
    if (f.state != TextFile::State::Input) {
        shared_.IoError = static_cast<std::int16_t>(f.state == TextFile::State::Closed ? kFileNotOpen
                                                                                         : kNotOpenForInput);
        Report(f.name);
        return 0;
    }
    // What a line read left in the buffer comes first.
    std::size_t done = std::min(size, f.end - f.position);
    if (done > 0) std::memcpy(to, f.buffer.data() + f.position, done);
    f.position += done;
    while (done < size && !f.hostAtEnd) {
        // With an empty buffer a request for 100000 bytes is made as 65024 and then 34976.
        const auto ask = static_cast<std::uint16_t>(std::min<std::size_t>(size - done, kLargestRead));
        std::uint16_t got = 0;
        const int code = dos_.Read(f.handle, to + done, ask, got);
        if (code != 0) {
            shared_.IoError = static_cast<std::int16_t>(code);
            Report(f.name);
            return done;
        }
        done += got;
        if (got < ask) f.hostAtEnd = true;
    }
    return done;
}

// The host's position lies ahead of what the caller has consumed, by the bytes still in the
// buffer. It is put back exactly, so that the next refill continues where the buffer ends.
std::uint32_t TextFiles::TextFileSize(TextFile& f) {
    if (!TextFileIsOpen(f)) return 0;
    std::uint32_t here = 0, size = 0;
    if (dos_.Seek(f.handle, 0, SeekOrigin::Current, here) != 0) return 0;
    const bool known = dos_.Seek(f.handle, 0, SeekOrigin::End, size) == 0;
    std::uint32_t back = 0;
    dos_.Seek(f.handle, static_cast<std::int32_t>(here), SeekOrigin::Start, back);
    return known ? size : 0;
}

// After a failure the unwritten bytes stay at the front, so calling it again continues the output
// without repeating any. If 12000 of 16000 bytes land, 4000 remain.
int TextFiles::Flush(TextFile& f) {
    if (f.end == 0) return 0;
    std::uint16_t done = 0;
    const int code = dos_.Write(f.handle, f.buffer.data(), static_cast<std::uint16_t>(f.end), done);
    if (code != 0) return code;
    if (done < f.end) {
        // A full disk: what landed is gone from the buffer, the rest waits for a retry.
        std::memmove(f.buffer.data(), f.buffer.data() + done, f.end - done);
        f.end -= done;
        return kDiskWriteError;
    }
    f.end = 0;
    return 0;
}

void TextFiles::WriteTextLine(TextFile& f, std::string_view s, std::size_t capacity) {
    if (shared_.IoError != 0) return;
    shared_.CancelFlag = false;
    if (f.state != TextFile::State::Output) {
        shared_.IoError = static_cast<std::int16_t>(f.state == TextFile::State::Closed ? kFileNotOpen
                                                                                         : kNotOpenForOutput);
        Report(f.name);
        return;
    }
    const Text cut = s.substr(0, std::min(s.size(), capacity > 0 ? capacity - 1 : 0));
    int code = 0;
    // The 2 stands for CR and LF. With 16300 bytes waiting, a line of 90 needs 16392 in all and
    // forces the buffer out first; the line is stored only if that succeeds.
    if (f.end + cut.Length() + 2 > f.buffer.size()) code = Flush(f);
    if (code == 0) {
        std::memcpy(f.buffer.data() + f.end, cut.View().data(), cut.Length());
        f.end += cut.Length();
        f.buffer[f.end++] = '\r';
        f.buffer[f.end++] = '\n';
        if (f.printer) code = Flush(f);
    }
    shared_.IoError = static_cast<std::int16_t>(code);
    Report(f.name);
}

// A failed flush leaves the file open, so Retry sends the remaining bytes. After a failed close
// the state is already Closed, and the next round ends with code 0. Each round sets IoError anew,
// so an earlier error has to be looked at before closing.
void TextFiles::CloseTextFile(TextFile& f) {
    for (;;) {
        int code = 0;
        if (TextFileIsOpen(f)) {
            if (f.state == TextFile::State::Output) code = Flush(f);
            if (code == 0) {
                code = dos_.Close(f.handle);
                f.state = TextFile::State::Closed;
            }
        }
        shared_.IoError = static_cast<std::int16_t>(code);
        Report(f.name);
        if (!RetryGoesOn()) break;
    }
    if (TextFileIsOpen(f)) {
        // The user gave up on lines that could not be written: the handle goes all the same.
        dos_.Close(f.handle);
        f.state = TextFile::State::Closed;
    }
    f.buffer.clear();
    f.buffer.shrink_to_fit();
    f.position = f.end = 0;
    if (!shared_.CancelFlag) files_.RestoreReadOnly(f.name);
}

}  // namespace qm
