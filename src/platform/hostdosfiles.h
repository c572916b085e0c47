#pragma once
// The DOS file system over host directories, as the workstation description lays it
// out: drive letters and server volumes are host directories, names match the host
// names without regard to case, and no path ever leaves the directory it starts from.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosfiles.h"
#include "platform/workstation.h"

struct iovec;

namespace qm {
namespace host {
class ConfinedResolver;
}

class HostDosFiles final : public DosFiles {
public:
    explicit HostDosFiles(const WorkstationDescription& description);
    ~HostDosFiles() override;
    HostDosFiles(const HostDosFiles&) = delete;
    HostDosFiles& operator=(const HostDosFiles&) = delete;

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
    char CurrentDrive() override { return currentDrive_; }
    int SelectDrive(char letter) override;
    int CurrentDirectory(char letter, std::string& directory) override;
    int ChangeDirectory(const std::string& dosPath) override;
    int FreeSpace(char letter, std::uint64_t& bytes) override;
    DriveMedium Medium(char letter) override;
    bool IsPrinter(const std::string& dosPath) override;

    // The host path of an existing DOS directory or file (the program directory, for the
    // files the program reads on the host side); a DOS error code when it cannot be found.
    int HostPath(const std::string& dosPath, std::string& hostPath);

    // The read and write calls made on host files so far: reads and writes move whole
    // blocks of 64 KB, so a file of n blocks takes about n of them.
    struct TransferCalls {
        std::uint64_t reads = 0;
        std::uint64_t writes = 0;
    };
    const TransferCalls& Transfers() const { return transfers_; }

    // Without the openat2 call (an old kernel) every path is walked one name at a time.
    void UseComponentWalk();

private:
    struct Root {
        std::string hostDirectory;
        bool network = false;
        std::string label;  // local drives only
    };
    struct Location;
    struct Resolved;
    struct OpenFileEntry;

    int Locate(const std::string& dosPath, Location& location);
    int Resolve(const std::string& dosPath, Resolved& resolved);
    int CreatePrologue(const std::string& dosPath, Resolved& r, DosHandle& h);
    int OpenBeneath(int rootFd, const std::string& relative, int flags, unsigned mode);
    const Root* DriveRoot(char letter) const;
    const Root* VolumeRoot(const std::string& server, const std::string& volume) const;
    std::string DefaultServer() const;
    // This program holds the file for writing through another of its handles.
    bool HeldForWriting(int fd) const;
    DosHandle NewHandle();
    int OpenPrinter(DosHandle& handle);
    // The install's help file, opened to read in place of the program directory's VERAZ.HLP
    // that is not there.
    int OpenInstalledHelpFile(DosHandle& handle);
    int ReadEntryAttributes(int entryFd, unsigned hostMode, std::uint8_t& attributes);
    ssize_t HostRead(int fd, void* buffer, std::size_t count);
    ssize_t HostReadv(int fd, const struct iovec* parts, int count);
    ssize_t HostWrite(int fd, const void* buffer, std::size_t count);
    int FlushBlock(OpenFileEntry& file);
    int SettleBlock(OpenFileEntry& file);
    void FlushWritersOf(int fd);

    std::map<char, Root> drives_;
    std::map<std::string, Root> volumes_;  // "FS1/SYS:"
    std::map<char, std::string> mapServer_;
    std::map<char, std::string> currentDirectories_;
    std::vector<std::string> servers_;
    std::string printerFile_;
    std::string programHelpFile_;    // "C:\QM\VERAZ.HLP": the DOS name the help viewer opens
    std::string installedHelpFile_;  // its stand-in on the host; empty: none
    char currentDrive_ = 'C';
    std::unique_ptr<host::ConfinedResolver> resolver_;  // links inside the root are followed
    std::map<DosHandle, std::unique_ptr<OpenFileEntry>> files_;
    TransferCalls transfers_;
};

}  // namespace qm
