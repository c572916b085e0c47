/*
 * Carries out binary file work through DOS calls, with a shared loop of call, report and retry.
 * Open decides between one attempt and a series of quiet ones, and Attempt does the actual
 * opening. The block routines do nothing while IoError is nonzero, so a failed open or transfer
 * stops the transfers after it until another operation sets IoError anew. A failed write is
 * remembered in the DataFile, where CloseFile uses it to choose between keeping and discarding a
 * rewrite. SavedAttributes and ReadOnlyCleared describe one file at a time.
 */
#include "files/iofile.h"

namespace qm {
namespace {

constexpr std::uint16_t kFirstCall = 16;      // one DOS call moves at most 65535 bytes,
constexpr std::uint16_t kSecondCall = 65520;  // so each 64 KB piece takes two
// The bits carried over when attributes are set again; the directory and volume label bits are
// left out, since DOS does not let them be set this way.
constexpr std::uint8_t kAttributesKept = DosAttribute::ReadOnly | DosAttribute::Hidden | DosAttribute::System |
                                         DosAttribute::Archive;

}  // namespace

void FileAccess::Startup(StartupTrace& trace) {
    trace.Begin("IOFILE");
    ReadOnlyQuestion = AskState{};
    ReadOnlyQuestion.lines[1] = "File Read Only. Continue?";
    ReadOnlyQuestion.lineCount = 2;
    trace.Done();
}

// False covers success, an ignored code and a user who gave up, so callers must look at IoError
// and CancelFlag to tell these apart.
bool FileAccess::ReportAndRetry(const Text& name) {
    if (shared_.IoError == 0 || Ignored(shared_.IoError)) return false;
    reporter_.ReportIoError(name);
    return !shared_.CancelFlag;
}

void FileAccess::OpenFile(DataFile& f, const PathText& name, std::uint8_t mode) { Open(f, name, mode, false); }

void FileAccess::RewriteWholeFile(DataFile& f, const PathText& name) {
    Open(f, name, OpenMode::CreateOrTruncate, true);
}

void FileAccess::Open(DataFile& f, const PathText& name, std::uint8_t mode, bool whole) {
    if (!drives_.IsNetworkPath(name)) {
        Attempt(f, name, mode, whole, false);
        return;
    }
    // Codes 5 and 162 are ignored only during the quiet attempts. The caller's set is put back
    // before the last attempt, so a conflict that outlasts all 20 can then be reported.
    const CodeSet saved = shared_.IgnoredIoErrors;
    shared_.IgnoredIoErrors |= Codes({5, 162});
    for (int i = 0; i < kQuietAttempts; ++i) {
        Attempt(f, name, mode, whole, true);
        // The argument runs from 1 to 100, as random_(100) gives 0 to 99. Varying the pause keeps
        // competing stations from retrying in step.
        if (shared_.IoError == 5) clock_.Sleep(static_cast<std::uint32_t>(1 + random_(100)));
        if (shared_.IoError == 0 || shared_.CancelFlag) break;
    }
    shared_.IgnoredIoErrors = saved;
    if (FileIsOpen(f) || shared_.CancelFlag) return;
    Attempt(f, name, mode, whole, true);
}

void FileAccess::Attempt(DataFile& f, const PathText& name, std::uint8_t mode, bool whole, bool network) {
    shared_.CancelFlag = false;
    ReadOnlyCleared = false;
    f.name = name;
    f.state = DataFile::State::Closed;
    f.wholeFile = whole;
    f.writeFailed = false;
    f.recordSize = 1;
    std::uint8_t access = DosAccess::ReadDenyNone;
    if (mode == OpenMode::ReadWrite || whole) {
        access = DosAccess::ReadWriteCompatibility;
        ClearReadOnly(name);
        if (shared_.CancelFlag) {
            // The user kept the file read-only: the open failed, and says so.
            shared_.IoError = 5;
            return;
        }
    } else if (mode == OpenMode::CreateOrTruncate) {
        access = DosAccess::ReadWriteCompatibility;
        // DOS refuses to create over a read-only file, so the attributes are cleared first; this
        // path asks no question.
        dos_.SetAttributes(name.Str(), 0);
    }
    for (;;) {
        int code = 0;
        if (mode == OpenMode::CreateOrTruncate)
            code = whole ? dos_.CreateWhole(name.Str(), f.handle) : dos_.Create(name.Str(), 0, f.handle);
        else
            code = dos_.Open(name.Str(), access, f.handle);
        shared_.IoError = static_cast<std::int16_t>(code);
        if (code == 162 && network) {
            shared_.IoError = 83;
            // The code has just been changed to 83, so 83 must be ignored as well, or a quiet
            // attempt would show the error.
            if (Ignored(162)) shared_.IgnoredIoErrors.set(83);
        }
        // Access changes before the second try, so this fallback happens once per attempt; another
        // code 5 goes on to the checks below.
        if (shared_.IoError == 5 && access == DosAccess::ReadDenyNone) {
            access = DosAccess::ReadCompatibility;
            continue;
        }
        if ((shared_.IoError == 5 || shared_.IoError == 83) && QuietSharingErrors) break;
        if (!ReportAndRetry(name)) break;
    }
    if (shared_.IoError == 0) f.state = mode == OpenMode::ReadOnly ? DataFile::State::Reading : DataFile::State::ReadWrite;
}

// Existence here means that the file can be opened for reading. Accepted codes suppress the report
// but still give false, and FoundFileTime and FoundFileSize are updated only on success.
bool FileAccess::FileExists(const PathText& name, const CodeSet& accepted) {
    DataFile f;
    const CodeSet saved = shared_.IgnoredIoErrors;
    shared_.IgnoredIoErrors |= accepted;
    OpenFile(f, name, OpenMode::ReadOnly);
    shared_.IgnoredIoErrors = saved;
    if (shared_.IoError == 0) {
        dos_.FileStamp(f.handle, FoundFileTime, FoundFileSize);
        dos_.Close(f.handle);  // a failing close does not make the file missing
    }
    return shared_.IoError == 0;
}

bool FileAccess::ReadCall(DataFile& f, std::uint8_t* at, std::uint16_t count) {
    std::uint16_t done = 0;
    do {
        done = 0;
        shared_.IoError = static_cast<std::int16_t>(dos_.Read(f.handle, at, count, done));
        if (shared_.IoError == 0) BytesRead += done;
    } while (ReportAndRetry(f.name));
    // A short read is no DOS error: IoError stays 0, but false stops ReadBlock, and BytesRead
    // tells how much arrived.
    return !shared_.CancelFlag && shared_.IoError == 0 && done == count;
}

void FileAccess::ReadBlock(DataFile& f, void* buffer, std::int32_t size) {
    BytesRead = 0;
    if (shared_.IoError != 0 || size <= 0) return;
    auto* at = static_cast<std::uint8_t*>(buffer);
    // For 70000 bytes there is one piece of 65536, read as 16 + 65520, and a rest of 4464. If the
    // file ends after 66000 bytes, the last call brings 464 and BytesRead is 66000.
    const std::int32_t pieces = size / 65536;
    bool goOn = true;
    for (std::int32_t k = 0; k < pieces && goOn && !shared_.CancelFlag; ++k) {
        goOn = ReadCall(f, at, kFirstCall) && ReadCall(f, at + kFirstCall, kSecondCall);
        at += 65536;
    }
    const auto rest = static_cast<std::uint16_t>(size % 65536);
    if (goOn && rest > 0) ReadCall(f, at, rest);
}

bool FileAccess::WriteCall(DataFile& f, const std::uint8_t* at, std::uint16_t count) {
    for (;;) {
        std::uint16_t done = 0;
        shared_.IoError = static_cast<std::int16_t>(dos_.Write(f.handle, at, count, done));
        // DOS signals a full disk by writing fewer bytes than asked while reporting success, so
        // the count has to be compared.
        if (shared_.IoError == 0 && done < count) {
            ReportDiskFull(f);
            break;
        }
        if (!ReportAndRetry(f.name)) break;
    }
    // The mark stays set even if a later write succeeds, because the file already lacks bytes.
    if (shared_.IoError != 0) f.writeFailed = true;
    return shared_.IoError == 0 && !shared_.CancelFlag;
}

// A full disk is shown under the drive alone (the first two characters of the name), and
// it is not retried.
void FileAccess::ReportDiskFull(const DataFile& f) {
    shared_.IoError = DosError::DiskFull;
    if (!Ignored(DosError::DiskFull)) reporter_.ReportIoError(Text(f.name.View().substr(0, 2)));
}

// Acts only on a full disk; after other errors the file stays open for the caller to close. A
// plain file is deleted, with its attributes cleared first so that a read-only bit cannot prevent
// it.
void FileAccess::DropPartialFile(DataFile& f) {
    if (shared_.IoError != DosError::DiskFull) return;
    if (f.wholeFile) {
        if (FileIsOpen(f)) dos_.Discard(f.handle);  // the old file stays as it was
    } else {
        if (FileIsOpen(f)) dos_.Close(f.handle);
        dos_.SetAttributes(f.name.Str(), 0);
        dos_.Delete(f.name.Str());
    }
    f.state = DataFile::State::Closed;
}

void FileAccess::WriteBlock(DataFile& f, const void* buffer, std::int32_t size) {
    if (shared_.IoError != 0 || size <= 0) return;
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    const std::int32_t pieces = size / 65536;
    bool goOn = true;
    for (std::int32_t k = 0; k < pieces && goOn && !shared_.CancelFlag; ++k) {
        goOn = WriteCall(f, at, kFirstCall) && WriteCall(f, at + kFirstCall, kSecondCall);
        at += 65536;
    }
    const auto rest = static_cast<std::uint16_t>(size % 65536);
    if (goOn && rest > 0) WriteCall(f, at, rest);
    DropPartialFile(f);
}

void FileAccess::RewindFile(DataFile& f) {
    // A cancel left from an earlier operation would otherwise make ReportAndRetry end the loop
    // after one failure.
    shared_.CancelFlag = false;
    do {
        std::uint32_t position = 0;
        shared_.IoError = static_cast<std::int16_t>(dos_.Seek(f.handle, 0, SeekOrigin::Start, position));
    } while (ReportAndRetry(f.name));
}

void FileAccess::CloseFile(DataFile& f) {
    if (f.wholeFile && f.writeFailed && FileIsOpen(f)) {
        // A rewrite that did not get all its bytes is dropped; IoError keeps the failure.
        dos_.Discard(f.handle);
        f.state = DataFile::State::Closed;
    } else {
        do {
            int code = 0;
            if (FileIsOpen(f)) {
                code = dos_.Close(f.handle);
                // Only a rewrite that could not take the old file's place stays open.
                if (code == 0 || !f.wholeFile) f.state = DataFile::State::Closed;
            }
            shared_.IoError = static_cast<std::int16_t>(code);
            // The bytes held back until the close did not fit: a full disk as a short
            // write is one.
            if (code == DosError::DiskFull) {
                ReportDiskFull(f);
                break;
            }
        } while (ReportAndRetry(f.name));
        DropPartialFile(f);
        // Still open here means a rewrite whose close failed and was not retried; its new bytes
        // are dropped.
        if (FileIsOpen(f)) {
            dos_.Discard(f.handle);
            f.state = DataFile::State::Closed;
        }
    }
    if (!shared_.CancelFlag) RestoreReadOnly(f.name);
}

void FileAccess::EraseFile(const PathText& name) {
    do {
        // Repeated on each pass, since DOS does not delete a read-only file.
        dos_.SetAttributes(name.Str(), 0);
        shared_.IoError = static_cast<std::int16_t>(dos_.Delete(name.Str()));
    } while (ReportAndRetry(name));
}

void FileAccess::ClearReadOnly(const PathText& name) {
    ReadOnlyCleared = false;
    std::uint8_t attributes = 0;
    // A file whose attributes cannot be read, such as one that does not exist yet, raises no
    // question; the open that follows gives the error, if any.
    if (dos_.GetAttributes(name.Str(), attributes) != 0) return;
    SavedAttributes = attributes;
    if (!(attributes & DosAttribute::ReadOnly)) return;
    ReadOnlyQuestion.lines[0] = name;
    if (reporter_.AskWithMemory(ReadOnlyQuestion)) {
        // Read-only plus archive, 0x21, becomes 0x20 here, and RestoreReadOnly later sets 0x21
        // again from SavedAttributes.
        dos_.SetAttributes(name.Str(), attributes & kAttributesKept & ~DosAttribute::ReadOnly);
        ReadOnlyCleared = true;
    } else {
        shared_.CancelFlag = true;
    }
}

void FileAccess::RestoreReadOnly(const PathText& name) {
    if (!ReadOnlyCleared) return;
    dos_.SetAttributes(name.Str(), static_cast<std::uint8_t>(SavedAttributes & kAttributesKept));
    ReadOnlyCleared = false;
}

}  // namespace qm
