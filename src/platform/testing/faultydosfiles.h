#pragma once
// A DOS file system for tests: passes every call to another one, records it, and fails
// the Nth call of a kind with a chosen DOS code (a full disk is a short write, as DOS
// reports it). Drive media can be set to stand for RAM disks, CD-ROMs and the like.
#include <map>
#include <string>
#include <vector>

#include "platform/dosfiles.h"

namespace qm {

class FaultyDosFiles final : public DosFiles {
public:
    explicit FaultyDosFiles(DosFiles& inner) : inner_(inner) {}

    struct Call {
        Operation operation;
        std::string path;         // the DOS name, where the call has one
        std::uint16_t count = 0;  // bytes asked for by a read or write
        int result = 0;
    };
    // The nth (1-based) call of this kind fails with code; with andAfter every later one too.
    void Fail(Operation operation, int nth, int code, bool andAfter = false) {
        faults_[operation] = Fault{nth, code, andAfter};
        seen_[operation] = 0;
    }
    void Heal() { faults_.clear(); }
    int Count(Operation operation) const;
    std::vector<std::uint16_t> Transfers(Operation operation) const;

    std::vector<Call> calls;
    std::map<char, DriveMedium> media;  // overrides what the inner file system says

    int Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) override;
    int Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) override;
    int CreateWhole(const std::string& dosPath, DosHandle& handle) override;
    int Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) override;
    int Write(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& done) override;
    int Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin, std::uint32_t& position) override;
    int Close(DosHandle handle) override;
    int Discard(DosHandle handle) override;
    int FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) override;
    int Delete(const std::string& dosPath) override;
    int GetAttributes(const std::string& dosPath, std::uint8_t& attributes) override;
    int SetAttributes(const std::string& dosPath, std::uint8_t attributes) override;
    int FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state, DosFindEntry& entry) override;
    int FindNext(DosFindState& state, DosFindEntry& entry) override;
    char CurrentDrive() override { return inner_.CurrentDrive(); }
    int SelectDrive(char letter) override;
    int CurrentDirectory(char letter, std::string& directory) override;
    int ChangeDirectory(const std::string& dosPath) override;
    int FreeSpace(char letter, std::uint64_t& bytes) override;
    DriveMedium Medium(char letter) override;
    bool IsPrinter(const std::string& dosPath) override { return inner_.IsPrinter(dosPath); }

private:
    struct Fault {
        int nth = 0;
        int code = 0;
        bool andAfter = false;
    };
    // The injected code for this call, or 0 to pass it on.
    int Injected(Operation operation);
    int Record(Operation operation, const std::string& path, std::uint16_t count, int result);
    template <class Call>
    int Pass(Operation operation, const std::string& path, std::uint16_t count, Call call) {
        if (int code = Injected(operation)) return Record(operation, path, count, code);
        return Record(operation, path, count, call());
    }

    DosFiles& inner_;
    std::map<Operation, Fault> faults_;
    std::map<Operation, int> seen_;
};

}  // namespace qm
