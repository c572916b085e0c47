/*
 * Lets the user edit a sorted list of recipient names and hands the result back through a file.
 * ChooseRecipients imports and loads the names, Load turns each node into a row, and HandleKey
 * then routes keys to the add, change, delete and search methods. Rows carry pointers to the
 * list's nodes, while a placeholder row carries null, so the row methods test for null first. A
 * name is typed into editBuffer and reaches its node only when the edit was not cancelled; the
 * shared CancelFlag carries that outcome between the methods.
 */
#include "recipients/recipientsscreen.h"

#include "files/textutils.h"
#include "platform/keycodes.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::uint8_t kHiddenColumn = 1, kUserNameColumn = 2;

}  // namespace

RecipientsScreen::RecipientsScreen(const ScreenToolkit& ui, const RecipientsServices& services,
                                   const Text& server)
    : ColumnList(ui), services_(services), server_(server) {
    // The hidden column adds nothing to a row but its one blank, so the name starts in text column
    // 2. It also makes ColumnOffset 1, which the tests on column.number rely on: 2 - 1 = 1 is the
    // name column.
    AddColumn(kHiddenColumn, "", 0, 1, true);
    AddColumn(kUserNameColumn, "User Name", 48, 2, true);
}

Text RecipientsScreen::ColumnText(const ListColumn& column, void* data) {
    if (column.number - ColumnOffset() == 1 && data) return Text(Node(data)->name);
    return Text();
}

bool RecipientsScreen::AppendHotKeys() {
    HotKeyList* keys = ui_.hotKeys.CurrentHotKeyList();
    if (!keys) return false;
    struct Key {
        const char* text;
        std::uint8_t key;
        bool extended;
    };
    // The literals are split after \x01 where the label starts with a hex digit: in "\x01Del" the
    // D and e would be read as part of the escape. "Ins" starts with none and needs no split.
    for (const Key& k : {Key{" \x01Ins\x02 ", key::Ins, true}, Key{" \x01" "Del\x02 ", key::Del, true},
                         Key{" \x01" "F3\x02-Search ", key::F3, true}, Key{" \x01" "F4\x02-Again ", key::F4, true},
                         Key{" \x01" "F8\x02-Edit ", key::F8, true},
                         Key{"  \x01" "Esc\x02-Save & Exit ", key::Esc, false}}) {
        auto item = ui_.hotKeys.NewHotKeyItem(k.text, k.key, k.extended, true, nullptr);
        // A failure here makes Load fail, and ChooseRecipients then skips Run.
        if (!item) return false;
        ui_.hotKeys.AppendHotKeyItem(std::move(item), *keys);
    }
    return true;
}

bool RecipientsScreen::Load() {
    heading = HeadingText();
    for (auto& node : list.nodes)
        if (!Add(ComposeRow(&node), 0, &node)) return false;
    // An empty list still gets one row, with null data; Insert removes it again when the first
    // name is added.
    if (Count() == 0 && !AddBlankRow()) return false;
    Sort();
    return AppendHotKeys();
}

bool RecipientsScreen::Compare(void* dataA, void* dataB) {
    // A row without data compares as an empty name, so a null pointer is never followed.
    const RecipientName a = dataA ? Node(dataA)->name : RecipientName();
    const RecipientName b = dataB ? Node(dataB)->name : RecipientName();
    return a > b;
}

bool RecipientsScreen::Matches(void* data) {
    if (!data || searchText.Empty()) return false;
    return UpperCase(Node(data)->name).View().find(searchText.View()) != std::string_view::npos;
}

void RecipientsScreen::LeaveScreen() {
    if (services_.recipientFiles.SaveRecipients(true, list)) savedDuringVisit = true;
    // An F2 save earlier in the visit counts as well: the names are exported even if the save on
    // leaving returns false.
    if (savedDuringVisit) services_.recipientFiles.ExportRecipients();
    if (services_.files.FileExists(services_.recipientFiles.WorkingFile(), Codes({2})))
        services_.files.EraseFile(services_.recipientFiles.WorkingFile());
    // The answer to "Save data?" may have been typed: the list still ends as on Esc.
    ui_.shared.LastKey = key::Esc;
    ui_.shared.LastKeyExtended = false;
}

void RecipientsScreen::HandleKey() {
    if (ui_.shared.CancelFlag) {
        LeaveScreen();
        return;
    }
    if (!ui_.shared.LastKeyExtended) ui_.shared.LastKey = UpperAscii(ui_.shared.LastKey);
    const std::uint8_t key = ui_.shared.LastKey;
    if (ui_.shared.LastKeyExtended) {
        switch (key) {
            case key::F2:
                if (services_.recipientFiles.SaveRecipients(true, list)) savedDuringVisit = true;
                break;
            case key::F3: SearchFromTop(); break;
            case key::F4: Search(false); break;
            case key::F6: services_.runner.RunProgram(kShell, ""); break;
            case key::F8: ChangeName(); break;
            case key::Ins: AddName(); break;
            case key::Del: DeleteName(); break;
            case key::F5:
            // These two keys do nothing, but unlike the unknown ones they go on to set keyPending.
            case key::ShiftF6: break;
            default: return;  // bar movement is the list's
        }
    } else if (key != key::Enter) {
        return;
    }
    keyPending = true;
}

void RecipientsScreen::SearchFromTop() {
    // With only the placeholder row there is nothing to search, so the question is not asked.
    if (!CurrentData()) return;
    ui_.hotKeys.ShowHotKeys("");
    BoxLines lines{};
    lines[0] = "Search for User Name that contains: ";
    // The blanks widen the box by the 16 characters of the input field, which is also the capacity
    // of searchText.
    lines[0].Append(Replicate(' ', 16));
    TextWindow& box = ui_.windows.QuestionWindow;
    services_.boxes.ShowTextBox(box, lines, 1);
    ui_.windows.SelectWindow(box);
    ui_.windows.PlaceCursor(box.right - 16, box.top + 1);
    // The edit starts from the previous search text and works on a copy, so a cancelled question
    // leaves the old text in place for F4.
    Text typed = searchText;
    services_.lineInput.EditLine(typed, 16, 1);
    if (!ui_.shared.CancelFlag) searchText = typed;
    ui_.input.HideCursor();
    ui_.windows.CloseWindowShrinking(box);
    ui_.hotKeys.RedrawHotKeys();
    if (!ui_.shared.CancelFlag) Search(true);
}

bool RecipientsScreen::ChangeName() {
    RecipientNode* node = Node(CurrentData());
    if (!node) return false;
    // EditColumn works on editBuffer alone. The node keeps its old name until the cancel test
    // after EditRow has passed.
    editBuffer = node->name;
    ui_.windows.SelectWindowBelowHeading(*window);
    ui_.windows.GotoXY(1, CursorRow());
    ui_.windows.Write(ComposeRow(node).View().substr(0, width));
    ui_.windows.ClearToLineEnd();
    ui_.windows.GotoXY(1, CursorRow());
    EditRow();
    ui_.input.HideCursor();
    if (ui_.shared.CancelFlag) return false;
    node->name = editBuffer;
    // The row text is a copy composed from the node, so it has to be composed anew before sorting
    // and drawing.
    Replace(0, ComposeRow(node), 0, node);
    Sort();
    Draw();
    return true;
}

void RecipientsScreen::EditColumn(const ListColumn& column) {
    if (column.number - ColumnOffset() != 1) return;
    ui_.shared.CancelFlag = false;
    ui_.shared.FieldChanged = false;
    const bool shell = services_.netware.ShellPresent();
    // The node being edited is left out of the duplicate test below, otherwise confirming an
    // unchanged name would be refused.
    RecipientNode* own = Node(CurrentData());
    for (;;) {
        Text bar("Enter User Name.  ");
        if (shell) bar.Append("  \x01" "F2\x02-Pick User Name. ");
        ui_.hotKeys.ShowHotKeys(bar);
        ui_.windows.SelectWindowBelowHeading(*window);
        ui_.windows.GotoXY(column.start, CursorRow());
        Text typed = editBuffer;
        services_.lineInput.EditLine(typed, 48, 1);
        editBuffer = typed;
        // A picked name runs through the same empty and duplicate tests as a typed one, so it is
        // accepted without another Enter only if it passes them.
        if (!ui_.shared.CancelFlag && shell && ui_.shared.LastKeyExtended && ui_.shared.LastKey == key::F2) {
            list.modified = true;
            Text picked = editBuffer;
            services_.users.ChooseUser(picked, server_);
            editBuffer = picked;
            ui_.windows.SelectWindowBelowHeading(*window);
            ui_.windows.GotoXY(column.start, CursorRow());
            ui_.windows.Write(editBuffer);
            ui_.windows.ClearToLineEnd();
        }
        if (ui_.shared.CancelFlag) break;
        // An empty name is asked for again without a message; cancelling is the way out.
        if (Trim(editBuffer).Empty()) continue;
        bool taken = false;
        for (const auto& node : list.nodes)
            if (&node != own && node.name == editBuffer) taken = true;
        if (!taken) break;
        services_.boxes.MessageBox("User Name already exists!", 1);
        // Of the two message buttons the first returns to the input with the refused name still in
        // editBuffer, and the last sets CancelFlag and ends the edit.
        if (ui_.shared.CancelFlag) break;
    }
    list.modified = list.modified || (ui_.shared.FieldChanged && !ui_.shared.CancelFlag);
}

void RecipientsScreen::AddName() {
    editBuffer.Clear();
    // The node is added with an empty name first, because ChangeName needs a current row with a
    // node behind it. Cancelling therefore has to remove both the node and its row.
    if (!services_.recipientFiles.AddRecipient(editBuffer, list)) return;
    RecipientNode* node = list.Last();
    Insert(0, ComposeRow(node), 0, node);
    Draw();
    const bool wasModified = list.modified;
    ChangeName();
    if (ui_.shared.CancelFlag) {
        services_.recipientFiles.RemoveRecipient(node, list);
        list.modified = wasModified;
        // The new row may have moved: take it out wherever it stands.
        for (int n = 1; n <= Count(); ++n)
            if (ItemAt(n)->data == node) {
                Delete(n);
                break;
            }
        // Taking out the only name leaves no rows, so the placeholder has to come back.
        if (Count() == 0) AddBlankRow();
    }
}

void RecipientsScreen::DeleteName() {
    RecipientNode* node = Node(CurrentData());
    if (!node) return;
    // The question comes before anything is touched; No or Esc leaves node and row as they are.
    if (!services_.boxes.AskYesNo("Delete?", 1)) return;
    services_.recipientFiles.RemoveRecipient(node, list);
    Delete(0);
    if (Count() == 0) AddBlankRow();
}

void MessageRecipients::ChooseRecipients(TextWindow& window, std::string_view server) {
    // The screen keeps a reference to this member rather than a copy, so it is set before the
    // screen is built.
    RecipientServer = server;
    RecipientsScreen screen(ui_, services_, RecipientServer);
    if (!screen.Init(10, 5, 9, window, " Send Message to: ",
                     listopt::CursorBar | listopt::KeepSize | 0x0800))
        return;
    services_.recipientFiles.ImportRecipients();
    if (ui_.shared.CancelFlag) return;
    // The nodes must exist before Load, which builds the rows from them.
    services_.recipientFiles.LoadRecipients(screen.list);
    if (screen.Load()) screen.Run();
    services_.recipientFiles.FreeRecipients(screen.list);
    screen.Done();
}

}  // namespace qm
