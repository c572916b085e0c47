// QMMSG.TMP, the recipients working file of 49-byte records, loaded as the recipients
// screen loads it (a partial record ends it), saved again and loaded back the same.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/recipientsfixture.h"

using namespace qm;

namespace {

std::vector<std::string> Names(RecipientList& list) {
    std::vector<std::string> names;
    for (auto& node : list.nodes) names.push_back(node.name.Str());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input gets a fresh drive; in memory where the host allows.
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing::RecipientsBase r;
    r.tmp.Write("c/qm/QMMSG.TMP", std::string(fuzz::AsText(data, size)));
    RecipientList list;
    r.recipients->LoadRecipients(list);
    fuzz::Require(list.nodes.size() == size / kRecipientRecordSize);
    const auto loaded = Names(list);
    for (const auto& name : loaded) fuzz::Require(name.size() <= 48);
    list.modified = true;
    r.recipients->SaveRecipients(false, list);
    r.recipients->FreeRecipients(list);
    RecipientList again;
    r.recipients->LoadRecipients(again);
    fuzz::Require(Names(again) == loaded);
    r.recipients->FreeRecipients(again);
    return 0;
}
