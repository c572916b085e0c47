#pragma once
// The line-oriented text files of the toolkit (LINEKIT): every open, read, write and
// close reports its failure for the file's name; opens and closes repeat while the user
// chooses Retry. Reads and writes do nothing while an error is pending, so a caller can
// run a sequence of calls and look at IoError at the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/dosfiles.h"
#include "wire/ptext.h"

namespace qm {

namespace TextMode {
constexpr std::uint8_t Read = 0;
constexpr std::uint8_t Rewrite = 1;
constexpr std::uint8_t Append = 2;
}  // namespace TextMode

// One text file of the caller, buffered in blocks in both directions.
struct TextFile {
    enum class State { Closed, Input, Output };
    DosHandle handle = 0;
    State state = State::Closed;
    PathText name;
    bool printer = false;  // a device sees every line at once
    std::vector<std::uint8_t> buffer;
    std::size_t position = 0;  // next byte to read
    std::size_t end = 0;       // bytes in the buffer (read) or waiting to be written
    bool hostAtEnd = false;    // the last block read was short
};

class TextFiles {
public:
    TextFiles(SharedState& shared, DosFiles& dos, FileAccess& files, ErrorReporter& reporter, StartupTrace& trace)
        : shared_(shared), dos_(dos), files_(files), reporter_(reporter), trace_(trace) {}

    void Startup();

    void OpenTextFile(TextFile& f, const PathText& name, std::uint8_t mode);
    // One line (at most 255 characters, the rest of a longer line skipped) into s, cut to
    // capacity - 1 characters; capacity counts the length byte of the caller's text.
    void ReadTextLine(TextFile& f, Text& s, std::size_t capacity);
    template <std::size_t N>
    void ReadTextLine(TextFile& f, PText<N>& s) {
        Text line = s;
        ReadTextLine(f, line, N + 1);
        s = line;
    }
    // Up to `size` bytes of the file as they stand, for a caller that splits the lines
    // itself; fewer only at the end of the file. Errors as for ReadTextLine: nothing while
    // one is pending, a failure is reported once and stays pending.
    std::size_t ReadTextBlock(TextFile& f, std::uint8_t* to, std::size_t size);
    // The file's length in bytes, 0 when it can't be told; the reading position stays.
    std::uint32_t TextFileSize(TextFile& f);
    void WriteTextLine(TextFile& f, std::string_view s, std::size_t capacity = 256);
    void CloseTextFile(TextFile& f);
    // True when nothing is left to read (the run-time library's end-of-file test).
    bool TextFileAtEnd(TextFile& f);
    static bool TextFileIsOpen(const TextFile& f) { return f.handle > 4 && f.state != TextFile::State::Closed; }

    static constexpr std::size_t kBlockSize = 16384;
    static constexpr std::size_t kLongestLine = 255;
    // The most that one read of the file asks for (its count is 16-bit), in whole sectors.
    static constexpr std::uint16_t kLargestRead = 0xFE00;

private:
    int OpenOnce(TextFile& f, std::uint8_t mode, std::uint8_t& access);
    void Report(const PathText& name);
    bool RetryGoesOn() const;
    // Reads the next block; false on a read error (IoError set).
    bool Refill(TextFile& f);
    int Flush(TextFile& f);

    SharedState& shared_;
    DosFiles& dos_;
    FileAccess& files_;
    ErrorReporter& reporter_;
    StartupTrace& trace_;
};

}  // namespace qm
