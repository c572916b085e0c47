// A job record as the NLM receives it: the checksum decides, then the store keeps it by
// description in its state files until it is deactivated, and a restart reads back what
// is left. Its paths, through the server's path functions on a fenced volume, touch
// nothing outside the volume.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "confinement.h"
#include "fuzzinput.h"
#include "server/jobs/jobstore.h"
#include "wire/jobrecord.h"
#include "wire/nlmpayloads.h"

using namespace qm;
using namespace qm::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JobRecord received;
    std::copy_n(data, std::min(size, JobRecord::kSize), received.bytes.begin());
    // Half the inputs come with a right checksum, so the store is reached.
    if (size > JobRecord::kSize && data[JobRecord::kSize] % 2 == 0) received.SetChecksum(received.ComputeChecksum());
    // Delete-log takes a record whatever its checksum, so every record's paths are fed.
    const std::string state = fuzz::ScratchDirectory().MakeDir("state");
    const fuzz::FencedVolume& volume = fuzz::TheFencedVolume();
    volume.Clear();
    volume.FeedRecordPaths(received);
    if (received.ComputeChecksum() != received.Checksum()) return 0;

    std::filesystem::remove(state + "/" + JobStore::kFileName);
    std::filesystem::remove(state + "/" + JobStore::kJournalName);
    std::string error;
    {
        JobStore store(state);
        fuzz::Require(store.Load(error));
        fuzz::Require(store.Submit(received, error));
        const std::string description = received.Description().Str();
        const JobRecord* job = store.Find(description);
        fuzz::Require(job != nullptr && job->bytes == received.bytes);
        nlm::BuildConnectReply(store.ActiveDescriptions(), "SECRET", true);
        fuzz::Require(store.Deactivate(description, error));
    }
    JobStore restarted(state);
    fuzz::Require(restarted.Load(error));
    fuzz::Require(restarted.Find(received.Description().Str()) == nullptr);
    return 0;
}
