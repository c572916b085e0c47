#pragma once
// The message recipients of a job on their way between the job form and the recipients
// screen: the exchange file QMMSG.USR (one name a line), the working file QMMSG.TMP
// (49-byte records: a length byte and 48 characters) and the list in memory.
#include <cstdint>
#include <list>

#include "files/iofile.h"
#include "files/sharedstate.h"
#include "platform/allocator.h"
#include "toolkit/boxes.h"
#include "toolkit/textfiles.h"
#include "wire/ptext.h"

namespace qm {

// A name as the working file stores it: the length byte and 48 characters.
using RecipientName = PText<48>;
inline constexpr std::int32_t kRecipientRecordSize = 49;

struct RecipientNode {
    RecipientName name;
};

// The names in the order they were added; the nodes stay where they are while the list
// lives, so a screen row may point at one.
struct RecipientList {
    std::list<RecipientNode> nodes;
    bool modified = false;
    DataFile file;

    RecipientNode* First() { return nodes.empty() ? nullptr : &nodes.front(); }
    RecipientNode* Last() { return nodes.empty() ? nullptr : &nodes.back(); }
};

class RecipientFiles {
public:
    // exchangeFile: QMMSG.USR in the current directory; workingFile: QMMSG.TMP wherever the
    // program keeps it (the same name for every step of one screen).
    RecipientFiles(SharedState& shared, FileAccess& files, TextFiles& textFiles, Boxes& boxes, Allocator& allocator,
                   PathText exchangeFile, PathText workingFile)
        : shared_(shared), files_(files), textFiles_(textFiles), boxes_(boxes), allocator_(allocator),
          exchangeFile_(exchangeFile), workingFile_(workingFile) {}

    void ImportRecipients();
    void LoadRecipients(RecipientList& list);
    bool AddRecipient(const RecipientName& name, RecipientList& list);
    void RemoveRecipient(RecipientNode* node, RecipientList& list);
    bool SaveRecipients(bool ask, RecipientList& list);
    void ExportRecipients();
    void FreeRecipients(RecipientList& list);

    const PathText& ExchangeFile() const { return exchangeFile_; }
    const PathText& WorkingFile() const { return workingFile_; }

    static constexpr const char* kExchangeName = "QMMSG.USR";
    static constexpr const char* kWorkingName = "QMMSG.TMP";

private:
    SharedState& shared_;
    FileAccess& files_;
    TextFiles& textFiles_;
    Boxes& boxes_;
    Allocator& allocator_;
    PathText exchangeFile_;
    PathText workingFile_;
};

}  // namespace qm
