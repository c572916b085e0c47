/*
 * Builds a second Platform whose display, IPX, NetWare, printer, child program and file seams are
 * wrappers around the given machine's, while the clock, keyboard and the rest are passed on as
 * they are. Each wrapper except the display holds a callback that presents the shared page again
 * before it forwards a call that may block. For files the callback runs only when the target is on
 * the network: calls with a path are judged by the path, and calls with a handle by a set that the
 * opening calls fill and the closing calls empty.
 */
#include "platform/presentbeforewaits.h"

namespace qm {

// Members are built in the order the class declares them, so platform_ must stay last: it binds
// references to the wrappers. Its initialisers are positional and must follow the field order of
// Platform. The callbacks capture this and a reference to the page itself, so the page and the
// wrapped seams must outlive this object, but the Platform passed in need not.
PresentBeforeWaits::PresentBeforeWaits(const Platform& machine)
    : display_(machine.display),
      ipx_(machine.ipx, [this, &page = machine.page] { display_.PresentAgain(page); }),
      netware_(machine.netware, [this, &page = machine.page] { display_.PresentAgain(page); }),
      printer_(machine.printer, [this, &page = machine.page] { display_.PresentAgain(page); }),
      child_(machine.child, [this, &page = machine.page] { display_.PresentAgain(page); }),
      files_(machine.files, [this, &page = machine.page] { display_.PresentAgain(page); }),
      platform_{machine.clock,     machine.page,        display_,  machine.keyboard,
                machine.mouse,     machine.speaker,     machine.allocator, machine.out,
                machine.environment, printer_,          files_,    netware_,
                ipx_,              child_} {}

// A path on a server volume ("\\FS1\SYS\...", "FS1/SYS:...", "SYS:...") or on a drive
// letter that is a network drive; without a drive, the current drive's.
bool PresentBeforeWaits::WaitingDosFiles::OnNetwork(const std::string& dosPath) {
    // This form may hold no colon, so without this test it would be judged by the current drive.
    if (dosPath.size() >= 2 && dosPath[0] == '\\' && dosPath[1] == '\\') return true;
    const auto colon = dosPath.find(':');
    // A colon at index 1 follows a single drive letter: "F:\LOG" asks for the medium of F. In
    // "SYS:LOG" it is at index 3, so the path names a volume and counts as network.
    if (colon == 1) return OnNetwork(dosPath[0]);
    if (colon != std::string::npos) return true;
    // "LOG.TXT" and an empty path both end here.
    return OnNetwork(inner_.CurrentDrive());
}

void PresentBeforeWaits::WaitingDosFiles::PresentFor(const std::string& dosPath) {
    if (OnNetwork(dosPath)) present_();
}

void PresentBeforeWaits::WaitingDosFiles::PresentFor(DosHandle handle) {
    // Handles that did not come from a successful network open through this wrapper present
    // nothing.
    if (networkHandles_.count(handle)) present_();
}

// Records where a new handle lives and hands the result back unchanged. A failed open leaves the
// set alone, as its handle means nothing. A local open erases the number, so an entry left from an
// earlier network file cannot make local reads present.
int PresentBeforeWaits::WaitingDosFiles::Opened(int result, bool network, DosHandle handle) {
    if (result == 0) {
        if (network)
            networkHandles_.insert(handle);
        else
            networkHandles_.erase(handle);
    }
    return result;
}

int PresentBeforeWaits::WaitingDosFiles::Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) {
    // Decided once, before the call: the answer is needed now for presenting and again afterwards,
    // when the handle is known.
    const bool network = OnNetwork(dosPath);
    if (network) present_();
    const int result = inner_.Open(dosPath, access, handle);
    return Opened(result, network, handle);
}

int PresentBeforeWaits::WaitingDosFiles::Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) {
    const bool network = OnNetwork(dosPath);
    if (network) present_();
    const int result = inner_.Create(dosPath, attributes, handle);
    return Opened(result, network, handle);
}

int PresentBeforeWaits::WaitingDosFiles::CreateWhole(const std::string& dosPath, DosHandle& handle) {
    const bool network = OnNetwork(dosPath);
    if (network) present_();
    const int result = inner_.CreateWhole(dosPath, handle);
    return Opened(result, network, handle);
}

int PresentBeforeWaits::WaitingDosFiles::Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) {
    PresentFor(handle);
    return inner_.Read(handle, buffer, count, done);
}

int PresentBeforeWaits::WaitingDosFiles::Write(DosHandle handle, const void* buffer, std::uint16_t count,
                                               std::uint16_t& done) {
    PresentFor(handle);
    return inner_.Write(handle, buffer, count, done);
}

int PresentBeforeWaits::WaitingDosFiles::Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin,
                                              std::uint32_t& position) {
    PresentFor(handle);
    return inner_.Seek(handle, offset, origin, position);
}

int PresentBeforeWaits::WaitingDosFiles::Close(DosHandle handle) {
    // Must come before the erase, which removes the entry this test looks for. The entry goes
    // whatever the inner call returns.
    PresentFor(handle);
    networkHandles_.erase(handle);
    return inner_.Close(handle);
}

int PresentBeforeWaits::WaitingDosFiles::Discard(DosHandle handle) {
    PresentFor(handle);
    networkHandles_.erase(handle);
    return inner_.Discard(handle);
}

int PresentBeforeWaits::WaitingDosFiles::FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) {
    PresentFor(handle);
    return inner_.FileStamp(handle, packedTime, size);
}

int PresentBeforeWaits::WaitingDosFiles::Delete(const std::string& dosPath) {
    PresentFor(dosPath);
    return inner_.Delete(dosPath);
}

int PresentBeforeWaits::WaitingDosFiles::GetAttributes(const std::string& dosPath, std::uint8_t& attributes) {
    PresentFor(dosPath);
    return inner_.GetAttributes(dosPath, attributes);
}

int PresentBeforeWaits::WaitingDosFiles::SetAttributes(const std::string& dosPath, std::uint8_t attributes) {
    PresentFor(dosPath);
    return inner_.SetAttributes(dosPath, attributes);
}

int PresentBeforeWaits::WaitingDosFiles::FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state,
                                                   DosFindEntry& entry) {
    PresentFor(pattern);
    return inner_.FindFirst(pattern, mask, state, entry);
}

// The entries were all found by FindFirst.
int PresentBeforeWaits::WaitingDosFiles::FindNext(DosFindState& state, DosFindEntry& entry) {
    return inner_.FindNext(state, entry);
}

int PresentBeforeWaits::WaitingDosFiles::CurrentDirectory(char letter, std::string& directory) {
    // Forwarded without presenting, even for a network drive.
    return inner_.CurrentDirectory(letter, directory);
}

int PresentBeforeWaits::WaitingDosFiles::ChangeDirectory(const std::string& dosPath) {
    PresentFor(dosPath);
    return inner_.ChangeDirectory(dosPath);
}

int PresentBeforeWaits::WaitingDosFiles::FreeSpace(char letter, std::uint64_t& bytes) {
    // There is only a letter here, so the drive is tested directly instead of through PresentFor,
    // which takes a path or a handle.
    if (OnNetwork(letter)) present_();
    return inner_.FreeSpace(letter, bytes);
}

}  // namespace qm
