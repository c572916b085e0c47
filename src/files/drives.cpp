/*
 * Classifies drive letters by turning the type held in the drive table into a kind code, and
 * probes drives through DOS. DriveKind leaves its result in LastDriveKind, which DriveHasKind
 * tests against a set; IsNetworkPath and the start-up scan build on that test. The drive table
 * must be filled before Startup, because the scan reads it and also marks repeated mappings in it.
 * DriveReady passes its outcome on through the shared IoError and CancelFlag.
 */
#include "files/drives.h"

#include <string>

#include "files/textutils.h"
#include "platform/programexit.h"
#include "wire/uppercase.h"

namespace qm {

// Type 0, an absent drive, also takes the default and becomes 22, so the kind alone cannot tell an
// absent drive from an unusual one; DriveKind's return value does.
std::uint8_t KindOfType(std::uint8_t driveType) {
    switch (driveType) {
    case 8: return 0;
    case 3: return 1;
    case 10: return 4;
    case 4: return 5;
    case 1: return 7;
    case 14: return 8;
    case 9: return 9;
    case 6: return 15;
    case 7: return 16;
    case 5: return 17;
    case 11: return 18;
    case 12: return 19;
    case 13: return 20;
    default: return 22;
    }
}

bool Drives::DriveKind(char letter) {
    std::uint8_t type = table_.TypeOf(letter);
    LastDriveKind = KindOfType(type);
    return type != DriveType::None;
}

bool Drives::DriveHasKind(char letter, const KindSet& kinds) {
    return DriveKind(letter) && kinds.test(LastDriveKind);
}

// A colon at index 2 to 15 marks a volume name: "SYS:USERS" has it at 3 and counts as network
// without a table lookup. "F:\X" has it at 1, so the type of F decides. These early returns leave
// LastDriveKind unchanged.
bool Drives::IsNetworkPath(const PathText& path) {
    if (path.Length() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
    auto colon = path.View().find(':');
    if (colon != std::string_view::npos && colon >= 2 && colon <= 15) return true;
    // What remains expands to a drive letter and a path; only the letter matters here.
    char letter = (colon == 1) ? UpperAscii(path[0]) : CurrentDrive();
    return DriveHasKind(letter, NetworkKinds);
}

char Drives::CurrentDrive() { return dos_.CurrentDrive(); }

bool Drives::DriveReady(char letter, CodeSet accepted) {
    shared_.CancelFlag = false;
    // Codes 2 and 18 mean that the search found nothing, which an empty root also gives, so the
    // drive itself answered.
    accepted |= Codes({0, 2, 18});
    if (!DriveKind(letter)) return false;
    const std::string pattern = std::string(1, UpperAscii(letter)) + ":\\*.*";
    const Text name(std::string(1, UpperAscii(letter)) + ":");
    for (;;) {
        DosFindState state;
        DosFindEntry entry;
        shared_.IoError = static_cast<std::int16_t>(dos_.FindFirst(pattern, 0x3F, state, entry));
        const auto code = static_cast<std::size_t>(shared_.IoError & 0xFF);
        if (accepted.test(code)) break;
        // An ignored code is not shown, so nobody could answer it: the check ends.
        if (shared_.IgnoredIoErrors.test(code)) break;
        reporter_.ReportIoError(name);
        if (shared_.CancelFlag) break;
    }
    // Another code from the accepted set ends the loop without a report but still gives false,
    // with the code left in IoError.
    if (shared_.IoError == 0 || shared_.IoError == 2 || shared_.IoError == 18) {
        shared_.IoError = 0;
        return true;
    }
    return false;
}

ShortText Drives::VolumeLabel(char letter) {
    ShortText result = "No label";
    DosFindState state;
    DosFindEntry entry;
    const std::string pattern = std::string(1, UpperAscii(letter)) + ":\\*.*";
    // The attribute is checked again on the entry found, so an ordinary file name is not taken for
    // a label. Any failure keeps "No label" and leaves IoError alone.
    if (dos_.FindFirst(pattern, DosAttribute::VolumeLabel, state, entry) == 0 &&
        (entry.attributes & DosAttribute::VolumeLabel))
        result = Trim(DirectoryEntryForm(FileNameText(entry.name)));  // the 11 characters without blanks around
    return result;
}

DirText Drives::CurrentDirectoryOf(char letter) {
    std::string directory;
    dos_.CurrentDirectory(letter, directory);
    return DirText(std::string(1, UpperAscii(letter)) + ":\\" + directory);
}

void Drives::RestoreStartDirectory(char letter) {
    if (!DriveReady(letter, CodeSet())) return;
    // StartDirectory includes its drive, so this can change the directory of a drive other than
    // the one selected next. Afterwards StartDirectory describes the newly selected drive.
    shared_.IoError = static_cast<std::int16_t>(dos_.ChangeDirectory(StartDirectory.Str()));
    dos_.SelectDrive(letter);
    StartDirectory = CurrentDirectoryOf(letter);
}

void Drives::BuildAttachedDrives() {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!DriveHasKind(letter, NetworkKinds)) continue;
        Text server, volumePath;
        shell_.GetDriveServerPath(letter, server, volumePath);
        bool listed = false;
        for (auto& entry : AttachedDrives) {
            if (entry.serverName == server && entry.volumePath == volumePath) {
                // With F and G mapped to the same volume, F keeps the entry and G sets bit 6 in
                // it. G's type becomes 5, whose kind 17 is still in NetworkKinds, so paths on G
                // remain network paths.
                entry.otherDrives.set(static_cast<std::size_t>(letter - 'A'));
                table_.SetType(letter, DriveType::FurtherNetworkMapping);
                listed = true;
                break;
            }
        }
        if (listed) continue;
        if (!allocator_.Grant(sizeof(AttachedDrive))) {
            if (outOfMemoryHalt_) outOfMemoryHalt_();
            EndProgram(8);  // the halt does not come back
        }
        AttachedDrive entry;
        entry.drive = letter;
        if (shell_.ShellPresent()) {
            entry.serverName = server;
            entry.volumePath = volumePath;
        } else {
            entry.volumePath = VolumeLabel(letter);
        }
        AttachedDrives.push_back(entry);
        ++NetworkDriveCount;
    }
    // Servers are gathered from the finished list, so further letters for a listed volume are not
    // looked up again. Names are compared in their 20-character form, the form in which they are
    // stored.
    for (const auto& entry : AttachedDrives) {
        Text server, volumePath;
        shell_.GetDriveServerPath(entry.drive, server, volumePath);
        PText<20> name = server;
        bool known = false;
        for (const auto& n : ServerNames) known |= n == name;
        if (known) continue;
        ServerNames.push_back(name);
        ++ServerCount;
    }
}

void Drives::Startup(StartupTrace& trace) {
    trace.Begin("IO6");
    StartDrive = CurrentDrive();
    StartDirectory = CurrentDirectoryOf(StartDrive);
    BuildAttachedDrives();
    trace.Done();
}

}  // namespace qm
