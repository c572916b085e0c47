// QMMSG.USR, the recipients exchange file (one name a line), imported into the working
// file and loaded as the recipients screen does: one 49-byte record and one name a line.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fuzzinput.h"
#include "support/recipientsfixture.h"

using namespace qm;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input gets a fresh drive; in memory where the host allows.
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing::RecipientsBase r;
    r.tmp.Write("c/QMMSG.USR", std::string(fuzz::AsText(data, size)));
    r.recipients->ImportRecipients();
    const std::string working = r.Working();
    fuzz::Require(working.size() % kRecipientRecordSize == 0);
    RecipientList list;
    r.recipients->LoadRecipients(list);
    fuzz::Require(list.nodes.size() == working.size() / kRecipientRecordSize);
    r.recipients->FreeRecipients(list);
    return 0;
}
