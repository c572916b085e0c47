/*
 * Wraps another DOS file system so that a test can make chosen calls fail and later read what was
 * asked for. Most operations hand a lambda to Pass, which asks Injected for a code and runs the
 * lambda only when that is 0; either way Record logs the call and returns its result. Call counts
 * and faults are kept per Operation. Write takes its own path, and Medium answers without counting
 * or logging.
 */
#include "platform/testing/faultydosfiles.h"

namespace qm {

int FaultyDosFiles::Count(Operation operation) const {
    int n = 0;
    for (const auto& c : calls) n += c.operation == operation;
    return n;
}

// Gives the sizes asked for, not the bytes moved, in call order and with failed calls included.
std::vector<std::uint16_t> FaultyDosFiles::Transfers(Operation operation) const {
    std::vector<std::uint16_t> counts;
    for (const auto& c : calls)
        if (c.operation == operation) counts.push_back(c.count);
    return counts;
}

int FaultyDosFiles::Injected(Operation operation) {
    // Calls count even while no fault is set; Fail puts the count back to 0, so nth starts from
    // there.
    int n = ++seen_[operation];
    auto it = faults_.find(operation);
    if (it == faults_.end()) return 0;
    const Fault& f = it->second;
    // With nth 2, call 1 passes, 2 fails and 3 passes; with andAfter, 3 and later fail too.
    if (n == f.nth || (f.andAfter && n > f.nth)) return f.code;
    return 0;
}

int FaultyDosFiles::Record(Operation operation, const std::string& path, std::uint16_t count, int result) {
    calls.push_back({operation, path, count, result});
    return result;
}

int FaultyDosFiles::Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) {
    // The lambda captures by reference, which holds because it runs before Pass returns. On an
    // injected failure it does not run, so handle keeps its old value.
    return Pass(Operation::Open, dosPath, 0, [&] { return inner_.Open(dosPath, access, handle); });
}
int FaultyDosFiles::Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) {
    return Pass(Operation::Create, dosPath, 0, [&] { return inner_.Create(dosPath, attributes, handle); });
}
int FaultyDosFiles::CreateWhole(const std::string& dosPath, DosHandle& handle) {
    // Counted and logged as Create, so one fault setting covers both ways of creating.
    return Pass(Operation::Create, dosPath, 0, [&] { return inner_.CreateWhole(dosPath, handle); });
}
int FaultyDosFiles::Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) {
    // An injected failure skips inner_, which would leave the caller's old count in done.
    done = 0;
    return Pass(Operation::Read, "", count, [&] { return inner_.Read(handle, buffer, count, done); });
}
int FaultyDosFiles::Write(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& done) {
    done = 0;
    // Pass does not fit here because the injected code and the returned result can differ: for
    // DiskFull, a write of 512 returns 0 with done still 0, and the log shows result 0.
    if (int code = Injected(Operation::Write)) {
        // A full disk takes nothing and says nothing: the caller sees a short write.
        return Record(Operation::Write, "", count, code == DosError::DiskFull ? 0 : code);
    }
    return Record(Operation::Write, "", count, inner_.Write(handle, buffer, count, done));
}
int FaultyDosFiles::Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin, std::uint32_t& position) {
    return Pass(Operation::Seek, "", 0, [&] { return inner_.Seek(handle, offset, origin, position); });
}
int FaultyDosFiles::Close(DosHandle handle) {
    return Pass(Operation::Close, "", 0, [&] { return inner_.Close(handle); });
}
int FaultyDosFiles::Discard(DosHandle handle) {
    // Shares the count of Close: a fault on the 2nd Close hits a Discard that follows one Close.
    // The call then never reaches inner_.
    return Pass(Operation::Close, "", 0, [&] { return inner_.Discard(handle); });
}
int FaultyDosFiles::FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) {
    return Pass(Operation::FileStamp, "", 0, [&] { return inner_.FileStamp(handle, packedTime, size); });
}
int FaultyDosFiles::Delete(const std::string& dosPath) {
    return Pass(Operation::Delete, dosPath, 0, [&] { return inner_.Delete(dosPath); });
}
int FaultyDosFiles::GetAttributes(const std::string& dosPath, std::uint8_t& attributes) {
    return Pass(Operation::GetAttributes, dosPath, 0, [&] { return inner_.GetAttributes(dosPath, attributes); });
}
int FaultyDosFiles::SetAttributes(const std::string& dosPath, std::uint8_t attributes) {
    return Pass(Operation::SetAttributes, dosPath, 0, [&] { return inner_.SetAttributes(dosPath, attributes); });
}
int FaultyDosFiles::FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state, DosFindEntry& entry) {
    return Pass(Operation::FindFirst, pattern, 0, [&] { return inner_.FindFirst(pattern, mask, state, entry); });
}
int FaultyDosFiles::FindNext(DosFindState& state, DosFindEntry& entry) {
    return Pass(Operation::FindNext, "", 0, [&] { return inner_.FindNext(state, entry); });
}
int FaultyDosFiles::SelectDrive(char letter) {
    return Pass(Operation::SelectDrive, std::string(1, letter), 0, [&] { return inner_.SelectDrive(letter); });
}
int FaultyDosFiles::CurrentDirectory(char letter, std::string& directory) {
    return Pass(Operation::CurrentDirectory, std::string(1, letter), 0, [&] { return inner_.CurrentDirectory(letter, directory); });
}
int FaultyDosFiles::ChangeDirectory(const std::string& dosPath) {
    return Pass(Operation::ChangeDirectory, dosPath, 0, [&] { return inner_.ChangeDirectory(dosPath); });
}
int FaultyDosFiles::FreeSpace(char letter, std::uint64_t& bytes) {
    return Pass(Operation::FreeSpace, std::string(1, letter), 0, [&] { return inner_.FreeSpace(letter, bytes); });
}

DriveMedium FaultyDosFiles::Medium(char letter) {
    // Entries match the exact letter: one for 'C' does not answer for 'c'.
    auto it = media.find(letter);
    return it != media.end() ? it->second : inner_.Medium(letter);
}

}  // namespace qm
