#pragma once
// The DOS file system as the program sees it: drive letters and server volumes, files
// opened by handle with DOS access bytes, attributes, find-first, current drive and
// directories, free space and volume labels. Every operation answers with a DOS error
// code (0 = success). The real implementation maps it onto host directories; the test
// one fails chosen calls.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

using DosHandle = std::uint16_t;

namespace DosAttribute {
constexpr std::uint8_t ReadOnly = 0x01;
constexpr std::uint8_t Hidden = 0x02;
constexpr std::uint8_t System = 0x04;
constexpr std::uint8_t VolumeLabel = 0x08;
constexpr std::uint8_t Directory = 0x10;
constexpr std::uint8_t Archive = 0x20;
}  // namespace DosAttribute

namespace DosAccess {
constexpr std::uint8_t ReadCompatibility = 0x00;
constexpr std::uint8_t ReadWriteCompatibility = 0x02;
constexpr std::uint8_t ReadDenyNone = 0x40;
}  // namespace DosAccess

// The DOS and run-time codes this layer produces.
namespace DosError {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int NotEnoughMemory = 8;
constexpr int InvalidDrive = 15;
constexpr int NoMoreFiles = 18;
constexpr int DriveNotReady = 21;
constexpr int WriteFault = 29;
constexpr int ReadFault = 30;
constexpr int SharingViolation = 32;
constexpr int DiskFull = 101;
constexpr int WriteProtected = 150;
constexpr int HardwareFailure = 162;  // what a network shell reports for a file in use
}  // namespace DosError

enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

// What a drive letter stands on; the drive type table turns it into its numbers.
enum class DriveMedium { Absent, FixedDisk, RamDisk, CdRom, RemoteFileSystem, NetworkDrive };

struct DosFindEntry {
    std::uint8_t attributes = 0;
    std::uint32_t packedTime = 0;  // DOS date in the high word, time in the low word
    std::uint32_t size = 0;
    std::string name;  // upper case, 8.3 form
};

// The search state between find-first and find-next (the DTA of DOS).
struct DosFindState {
    std::vector<DosFindEntry> entries;
    std::size_t next = 0;
};

class DosFiles {
public:
    // The kinds of operation, for a test that fails the Nth call of one kind.
    enum class Operation {
        Open, Create, Read, Write, Seek, Close, Delete, GetAttributes, SetAttributes,
        FindFirst, FindNext, FileStamp, SelectDrive, CurrentDirectory, ChangeDirectory, FreeSpace
    };

    virtual ~DosFiles() = default;

    // Open an existing file with a DOS access byte (40h, 00h or 02h).
    virtual int Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) = 0;
    // Create a file, or truncate an existing one, open for reading and writing.
    virtual int Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) = 0;
    // Open for rewriting a file as a whole: the checks are made on the real name, the
    // bytes go to a file beside it, and Close puts that file in the old one's place with
    // the old one's attributes. Discard (or a failed write, or ending the program) keeps
    // the old file whole.
    virtual int CreateWhole(const std::string& dosPath, DosHandle& handle) = 0;
    virtual int Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) = 0;
    // A full disk is a short write with result 0, as DOS reports it.
    virtual int Write(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& done) = 0;
    virtual int Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin, std::uint32_t& position) = 0;
    virtual int Close(DosHandle handle) = 0;
    // Closes without keeping what was written to a whole-file rewrite; a plain Close otherwise.
    virtual int Discard(DosHandle handle) = 0;
    // Date, time and size of an open file.
    virtual int FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) = 0;

    virtual int Delete(const std::string& dosPath) = 0;
    virtual int GetAttributes(const std::string& dosPath, std::uint8_t& attributes) = 0;
    virtual int SetAttributes(const std::string& dosPath, std::uint8_t attributes) = 0;
    // Mask 08h alone finds the volume label; otherwise hidden, system and directory
    // entries are found when their bits are in the mask, ordinary files always.
    virtual int FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state,
                          DosFindEntry& entry) = 0;
    virtual int FindNext(DosFindState& state, DosFindEntry& entry) = 0;

    virtual char CurrentDrive() = 0;
    virtual int SelectDrive(char letter) = 0;
    // The current directory of a drive, without drive and leading backslash ("" = root).
    virtual int CurrentDirectory(char letter, std::string& directory) = 0;
    virtual int ChangeDirectory(const std::string& dosPath) = 0;
    virtual int FreeSpace(char letter, std::uint64_t& bytes) = 0;

    virtual DriveMedium Medium(char letter) = 0;
    // The device name PRN in any directory, any case, with or without an extension.
    virtual bool IsPrinter(const std::string& dosPath) = 0;
};

}  // namespace qm
