/*
 * Answers drive mapping queries from a table built once from the workstation description; a shell
 * counts as present when the description names at least one server.
 */
#include "files/driveserverpaths.h"

#include "wire/uppercase.h"

namespace qm {

MappedDriveServerPaths::MappedDriveServerPaths(const WorkstationDescription& description)
    : shellPresent_(!description.servers.empty()) {
    // A later entry for the same letter replaces the earlier one.
    for (const auto& m : description.maps) maps_[m.letter] = Mapping{m.server, m.volume + m.path};
}

bool MappedDriveServerPaths::GetDriveServerPath(char letter, Text& server, Text& volumePath) {
    letter = UpperAscii(letter);
    server.Clear();
    volumePath.Clear();
    auto it = maps_.find(letter);
    if (it == maps_.end()) return false;
    server.Assign(it->second.server);
    volumePath.Assign(it->second.volumePath);
    return true;
}

}  // namespace qm
