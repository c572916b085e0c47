#pragma once
// IOFILE: the program's one way of opening, reading, writing, closing and erasing binary
// files. Every DOS failure is shown through the error reporter and retried while the
// user chooses Retry; the outcome is left in IoError (and CancelFlag). On network drives
// an open that another station blocks is retried quietly before the user is troubled.
#include <cstdint>
#include <functional>

#include "files/askstate.h"
#include "files/drives.h"
#include "files/errorreporter.h"
#include "files/random.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/clock.h"
#include "platform/dosfiles.h"
#include "wire/ptext.h"

namespace qm {

// One open binary file, owned by the caller.
struct DataFile {
    enum class State { Closed, Reading, ReadWrite };
    DosHandle handle = 0;
    State state = State::Closed;
    std::uint16_t recordSize = 1;
    PathText name;  // as given when it was opened
    // A whole-file rewrite: the bytes take the old file's place only when it is closed.
    bool wholeFile = false;
    bool writeFailed = false;
};

namespace OpenMode {
constexpr std::uint8_t ReadOnly = 0;
constexpr std::uint8_t ReadWrite = 1;
constexpr std::uint8_t CreateOrTruncate = 2;
}  // namespace OpenMode

class FileAccess {
public:
    // A random number 0 .. n - 1, for the pauses between the quiet retries.
    using RandomNumber = std::function<int(int)>;

    FileAccess(SharedState& shared, DosFiles& dos, Drives& drives, ErrorReporter& reporter, Clock& clock,
               RandomNumber random)
        : shared_(shared), dos_(dos), drives_(drives), reporter_(reporter), clock_(clock), random_(std::move(random)) {}
    // The program's own random numbers.
    FileAccess(SharedState& shared, DosFiles& dos, Drives& drives, ErrorReporter& reporter, Clock& clock,
               Random& random)
        : FileAccess(shared, dos, drives, reporter, clock,
                     [&random](int n) { return static_cast<int>(random.Next(static_cast<std::uint32_t>(n))); }) {}

    // Prepares the read-only question; there is no APPEND here.
    void Startup(StartupTrace& trace);

    void OpenFile(DataFile& f, const PathText& name, std::uint8_t mode);
    // Mode 2 for files that are always written whole (the job list file, the recipients
    // files). It takes the place of create-and-truncate, so that a crash, a cancel or a
    // full disk never loses the old file: the old one stays until CloseFile puts the new
    // bytes in its place. The read-only question is asked as for mode 1.
    void RewriteWholeFile(DataFile& f, const PathText& name);
    bool FileExists(const PathText& name, const CodeSet& accepted);
    void ReadBlock(DataFile& f, void* buffer, std::int32_t size);
    void WriteBlock(DataFile& f, const void* buffer, std::int32_t size);
    void RewindFile(DataFile& f);
    void CloseFile(DataFile& f);
    void EraseFile(const PathText& name);
    static bool FileIsOpen(const DataFile& f) { return f.handle > 4 && f.state != DataFile::State::Closed; }
    void ClearReadOnly(const PathText& name);
    void RestoreReadOnly(const PathText& name);

    std::uint32_t BytesRead = 0;
    std::uint32_t FoundFileTime = 0;
    std::uint32_t FoundFileSize = 0;
    const bool AppendInstalled = false;
    AskState ReadOnlyQuestion;
    std::uint16_t SavedAttributes = 0;
    bool ReadOnlyCleared = false;
    // The start-up switch that ends an open silently on a sharing conflict.
    bool QuietSharingErrors = false;

    static constexpr int kQuietAttempts = 20;

private:
    void Open(DataFile& f, const PathText& name, std::uint8_t mode, bool whole);
    void Attempt(DataFile& f, const PathText& name, std::uint8_t mode, bool whole, bool network);
    bool Ignored(int code) const { return shared_.IgnoredIoErrors.test(static_cast<std::size_t>(code & 0xFF)); }
    // Reports IoError for the name unless it is 0 or ignored; true when the loop goes on.
    bool ReportAndRetry(const Text& name);
    bool ReadCall(DataFile& f, std::uint8_t* at, std::uint16_t count);
    bool WriteCall(DataFile& f, const std::uint8_t* at, std::uint16_t count);
    void ReportDiskFull(const DataFile& f);
    void DropPartialFile(DataFile& f);

    SharedState& shared_;
    DosFiles& dos_;
    Drives& drives_;
    ErrorReporter& reporter_;
    Clock& clock_;
    RandomNumber random_;
};

}  // namespace qm
