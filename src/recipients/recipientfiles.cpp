/*
 * Carries recipient names between a text file, a file of fixed-size records and a list in memory.
 * The order of a visit is import, load, changes through AddRecipient and RemoveRecipient, save,
 * export, so an edit reaches the exchange file only by way of a saved working file. Failures are
 * passed on through the shared IoError and CancelFlag, and list.modified decides whether a save
 * writes anything.
 */
#include "recipients/recipientfiles.h"

#include <new>

#include "files/textutils.h"

namespace qm {

void RecipientFiles::ImportRecipients() {
    if (!files_.FileExists(exchangeFile_, Codes({2}))) return;
    DataFile work;
    files_.RewriteWholeFile(work, workingFile_);
    if (shared_.CancelFlag) return;
    TextFile exchange;
    textFiles_.OpenTextFile(exchange, exchangeFile_, TextMode::Read);
    while (TextFiles::TextFileIsOpen(exchange) && !textFiles_.TextFileAtEnd(exchange) && shared_.IoError == 0) {
        Text line;
        textFiles_.ReadTextLine(exchange, line, 256);
        // A longer name is cut to the 48 characters a record holds. A blank line is not skipped:
        // it becomes a record with an empty name.
        const RecipientName name(LeftPart(Trim(line), 48));
        files_.WriteBlock(work, name.Bytes().data(), kRecipientRecordSize);
    }
    textFiles_.CloseTextFile(exchange);
    files_.CloseFile(work);
}

void RecipientFiles::LoadRecipients(RecipientList& list) {
    list.nodes.clear();
    list.modified = false;
    if (!files_.FileExists(workingFile_, Codes({162}))) {
        // A network drive's "in use" (162) comes back from the open as 83.
        const std::int16_t e = shared_.IoError;
        if (e == 5 || e == 162 || e == 83) boxes_.MessageBox("Data file in use!", 0);
        return;
    }
    files_.OpenFile(list.file, workingFile_, OpenMode::ReadWrite);
    if (shared_.IoError != 0) return;
    for (;;) {
        std::array<std::uint8_t, kRecipientRecordSize> record{};
        files_.ReadBlock(list.file, record.data(), kRecipientRecordSize);
        // A partial record at the end is not a name.
        if (shared_.IoError != 0 || files_.BytesRead != static_cast<std::uint32_t>(kRecipientRecordSize)) break;
        if (!AddRecipient(RecipientName::FromBytes(record.data()), list)) {
            // A list cut short by lack of memory is dropped whole, since a save would rewrite the
            // file from the names that did fit.
            if (shared_.IoError == 8) FreeRecipients(list);
            break;
        }
    }
    files_.CloseFile(list.file);
}

// Adding leaves list.modified alone, so that loading does not count as a change; a caller that
// adds for the user has to set it.
bool RecipientFiles::AddRecipient(const RecipientName& name, RecipientList& list) {
    bool added = false;
    if (allocator_.Grant(sizeof(RecipientNode))) {
        try {
            list.nodes.push_back(RecipientNode{name});
            added = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!added) {
        boxes_.MessageBox("Out of memory!", 0);
        // Set after the box has closed, so that nothing done while it was shown replaces the code
        // LoadRecipients tests.
        shared_.IoError = 8;
    }
    return added;
}

void RecipientFiles::RemoveRecipient(RecipientNode* node, RecipientList& list) {
    if (!node) return;
    for (auto it = list.nodes.begin(); it != list.nodes.end(); ++it) {
        // Nodes are told apart by address, so the right one goes even when two names are equal.
        if (&*it == node) {
            list.nodes.erase(it);
            list.modified = true;
            return;
        }
    }
}

bool RecipientFiles::SaveRecipients(bool ask, RecipientList& list) {
    if (!list.modified) return false;
    if (ask) {
        boxes_.AskYesNo("Save data?", 1);
        // Refusing the save leaves CancelFlag set and the list still marked as modified.
        if (shared_.CancelFlag) return false;
    }
    files_.RewriteWholeFile(list.file, workingFile_);
    if (shared_.IoError != 0) return false;
    for (const auto& node : list.nodes) {
        files_.WriteBlock(list.file, node.name.Bytes().data(), kRecipientRecordSize);
        if (shared_.IoError != 0) break;
    }
    files_.CloseFile(list.file);
    // After a failed write the list stays modified, so that another save tries again.
    if (shared_.IoError == 0) list.modified = false;
    return shared_.IoError == 0;
}

void RecipientFiles::ExportRecipients() {
    if (!files_.FileExists(workingFile_, Codes({2}))) return;
    TextFile exchange;
    textFiles_.OpenTextFile(exchange, exchangeFile_, TextMode::Rewrite);
    if (shared_.CancelFlag) return;
    DataFile work;
    files_.OpenFile(work, workingFile_, OpenMode::ReadOnly);
    while (shared_.IoError == 0) {
        std::array<std::uint8_t, kRecipientRecordSize> record{};
        files_.ReadBlock(work, record.data(), kRecipientRecordSize);
        if (shared_.IoError != 0 || files_.BytesRead != static_cast<std::uint32_t>(kRecipientRecordSize)) break;
        textFiles_.WriteTextLine(exchange, RecipientName::FromBytes(record.data()));
    }
    files_.CloseFile(work);
    textFiles_.CloseTextFile(exchange);
}

// Ends the life of the nodes: rows that point at them must not be used afterwards.
void RecipientFiles::FreeRecipients(RecipientList& list) {
    list.nodes.clear();
    list.modified = false;
}

}  // namespace qm
