#pragma once
// The recipients screen " Send Message to: ": a job's message recipients listed sorted
// under "User Name", added, changed, deleted and searched; while a name is typed F2 picks
// it from the users of the server, and F6 opens a command shell. Esc saves (after asking)
// and hands the names back to the job form through the exchange file.
#include <cstdint>
#include <string_view>

#include "files/iofile.h"
#include "netware/netwareservices.h"
#include "netware/userchooser.h"
#include "recipients/columnlist.h"
#include "recipients/recipientfiles.h"
#include "swap/programrunner.h"
#include "toolkit/boxes.h"
#include "toolkit/lineinput.h"
#include "wire/ptext.h"

namespace qm {

// What the screen works with, besides the toolkit.
struct RecipientsServices {
    RecipientFiles& recipientFiles;
    FileAccess& files;
    LineInput& lineInput;
    Boxes& boxes;
    NetWareServices& netware;
    NetworkUsers& users;
    ProgramRunner& runner;
};

class RecipientsScreen final : public ColumnList {
public:
    RecipientsScreen(const ScreenToolkit& ui, const RecipientsServices& services, const Text& server);

    bool Load() override;
    void HandleKey() override;
    bool Compare(void* dataA, void* dataB) override;
    bool Matches(void* data) override;
    Text ColumnText(const ListColumn& column, void* data) override;
    void EditColumn(const ListColumn& column) override;

    RecipientName editBuffer;
    RecipientList list;
    PText<16> searchText;
    // A save by F2 during this visit: Esc then hands the saved names back.
    bool savedDuringVisit = false;

    static constexpr const char* kShell = "c:\\command.com";

private:
    static RecipientNode* Node(void* data) { return static_cast<RecipientNode*>(data); }
    void LeaveScreen();
    void SearchFromTop();
    bool ChangeName();
    void AddName();
    void DeleteName();
    bool AddBlankRow() { return Add(ComposeRow(nullptr), 0, nullptr); }
    bool AppendHotKeys();

    RecipientsServices services_;
    const Text& server_;
};

// The message recipients module: the screen as the job form opens it.
class MessageRecipients {
public:
    MessageRecipients(const ScreenToolkit& ui, const RecipientsServices& services)
        : ui_(ui), services_(services) {}

    // Lets the user edit the names of the exchange file; its outcome is that file.
    void ChooseRecipients(TextWindow& window, std::string_view server);

    // The server F2 picks users from, set when the screen opens.
    Text RecipientServer;

private:
    const ScreenToolkit& ui_;
    RecipientsServices services_;
};

}  // namespace qm
