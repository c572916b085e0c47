/*
 * Lets the user browse, add, change and delete the directories or file masks of a job, working
 * straight on the bytes of the job edit buffer, which must exist before a list is opened. One set
 * of methods serves both lists; a List value carries the slot layout, screen places and texts, and
 * refers to the count and bar members, so even methods taking a const List change those. EditList
 * dispatches the keys, ReadEntry obtains a text, and SetEntry and SortEntries store it. Each
 * change is in the buffer at once, and Esc merely closes the window.
 */
#include "editor/entrylists.h"

#include <algorithm>
#include <string>

#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

constexpr int kRows = 8;
// One page moves the bar from row 1 to row 8, the whole height of the list, so the rows need no
// scrolling.
constexpr int kPageStep = 7;

// The literals are split after each \x escape because a following hex digit, such as the 1 or the
// D of Delete, would otherwise become part of the escape.
constexpr std::string_view kBrowseBar =
    "\x01" "1" "\x02" "Help " "\x01" "Ins" "\x02" "Add " "\x01" "Del" "\x02" "Delete " "\x01" "Enter" "\x02"
    "Modify " "\x01" "Esc" "\x02" "Exit ";
constexpr std::string_view kTypingBar = "\x01" "1" "\x02" "Help " "\x01" "Esc" "\x02" "Exit ";
const PathText kHelpFile("VERAZ.HLP");

}  // namespace

EntryLists::List EntryLists::Directories() {
    // With formRight 77 the window spans columns 13 to 75, which is 63 columns: 61 for the row
    // text and one on either side.
    return List{DirectoryCount, DirectoryBar, JobRecord::kDirectories, JobRecord::kDirectoryStride, 59,
                formRight_ - 64, 10, formRight_ - 2, 19, " Directories list ", 61, "Directory :", 59, 14, 58, 18,
                "No more directories allowed.", "No directories defined.", true};
}

EntryLists::List EntryLists::FileMasks() {
    return List{FileMaskCount, FileMaskBar, JobRecord::kFileMasks, JobRecord::kFileMaskStride, 12,
                formRight_ - 17, 12, formRight_ - 2, 21, " Files list ", 14, "File :", 12, 8, 12, 20,
                "No more files allowed.", "No files defined.", false};
}

void EntryLists::EditDirectoryList() { EditList(Directories()); }
void EntryLists::EditFileList() { EditList(FileMasks()); }

// A slot is a length byte followed by the characters, and k counts from 1. The length is capped at
// the slot's capacity, so a bad length byte cannot make the read run past the slot's text.
Text EntryLists::Entry(const List& list, int k) const {
    const std::uint8_t* field = jobs_.EditBuffer()->bytes.data() + list.slotOffset + list.slotStride * (k - 1);
    const std::size_t length = std::min<std::size_t>(field[0], list.capacity);
    return Text(std::string_view(reinterpret_cast<const char*>(field + 1), length));
}

// Longer text is cut to the capacity. Bytes behind a shorter text keep their old values, and the
// length byte alone tells where the entry ends.
void EntryLists::SetEntry(const List& list, int k, std::string_view text) {
    std::uint8_t* field = jobs_.EditBuffer()->bytes.data() + list.slotOffset + list.slotStride * (k - 1);
    const std::size_t n = std::min(text.size(), list.capacity);
    field[0] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) field[1 + i] = static_cast<std::uint8_t>(text[i]);
}

void EntryLists::EditList(List list) {
    TextWindow& win = ui_.windows.ListWindow;
    ui_.windows.SetWindowRect(list.left, list.top, list.right, list.bottom, win);
    if (!list.cursorShown) ui_.input.HideCursor();
    ui_.windows.OpenWindow(win);
    ui_.windows.SetWindowTitle(list.title, win);
    ui_.hotKeys.ShowHotKeys(kBrowseBar);
    // The bar may come from a job with more entries: bar 5 on a list of 3 becomes 3, and an empty
    // list gets 1.
    if (list.bar > list.count) list.bar = std::max<std::int16_t>(list.count, 1);
    if (list.bar < 1) list.bar = 1;

    for (;;) {
        DrawRows(list);
        ui_.input.HideCursor();
        ui_.input.GetKey();
        const std::uint8_t key = ui_.shared.LastKey;
        if (!ui_.shared.LastKeyExtended) {
            if (key == key::Esc) break;
            if (key == key::Enter && list.count > 0) ChangeEntry(list);
            continue;
        }
        switch (key) {
        case key::Ins:
            if (list.count < JobRecord::kSlots) AddEntry(list);
            else Message(list.fullMessage);
            break;
        case key::Del:
            if (list.count == 0) Message(list.emptyMessage);
            else DeleteEntry(list);
            break;
        case key::Home: list.bar = 1; break;
        case key::End: list.bar = std::max<std::int16_t>(list.count, 1); break;
        case key::Up: list.bar = static_cast<std::int16_t>(std::max(list.bar - 1, 1)); break;
        case key::Down: list.bar = static_cast<std::int16_t>(std::max(std::min<int>(list.bar + 1, list.count), 1)); break;
        case key::PgUp: list.bar = static_cast<std::int16_t>(std::max(list.bar - kPageStep, 1)); break;
        case key::PgDn:
            // Bar 3 with 5 entries gives min(10, 5) = 5; on an empty list the outer maximum lifts
            // the 0 back to 1.
            list.bar = static_cast<std::int16_t>(std::max(std::min<int>(list.bar + kPageStep, list.count), 1));
            break;
        case key::F1: help_.ShowHelp(list.helpTopic, kHelpFile, true); break;
        default: break;
        }
    }
    ui_.windows.CloseWindow(win);
}

// Paints the used rows and leaves the ones below them untouched, which is why DeleteEntry has to
// blank the row it frees.
void EntryLists::DrawRows(const List& list) {
    TextWindow& win = ui_.windows.ListWindow;
    ui_.windows.SelectWindow(win);
    const std::uint8_t value = ui_.colors.Color(color::ValueFg);
    const std::uint8_t normal = MakeAttr(value, win.textBg), inverse = MakeAttr(win.textBg, value);
    for (int k = 1; k <= std::min<int>(list.count, kRows); ++k) {
        Text row(" ");
        row.Append(Entry(list, k));
        ui_.windows.WriteAt(1, k, PadText(row, static_cast<std::uint8_t>(list.rowWidth), true),
                         k == list.bar ? inverse : normal);
    }
    ui_.windows.DrawScrollBar(kRows, list.count, list.bar, win);
}

Text EntryLists::ReadEntry(const List& list, const Text& start, bool restartFromStart) {
    BoxLines lines{};
    lines[0] = ShortText(std::string_view(std::string(list.prompt) + std::string(static_cast<std::size_t>(list.promptBlanks), ' ')));
    TextWindow& box = ui_.windows.QuestionWindow;
    boxes_.ShowTextBox(box, lines, 1);
    ui_.hotKeys.ShowHotKeys(kTypingBar);
    Text text = start;
    for (;;) {
        if (!list.cursorShown) ui_.input.ShowCursor();
        ui_.windows.GotoXY(list.entryColumn, 1);
        // After F1 the loop edits again: a changed entry starts over from its stored text, while a
        // new entry keeps what was typed so far.
        if (restartFromStart) text = start;
        lineInput_.EditLine(text, list.entryLength, edit::Limited | edit::Overtype);
        if (!(ui_.shared.LastKeyExtended && ui_.shared.LastKey == key::F1)) break;
        help_.ShowHelp(list.helpTopic, kHelpFile, true);
    }
    // Trimming turns an entry of blanks into an empty one, which the callers treat as nothing
    // typed.
    text = Trim(text);
    ui_.input.HideCursor();
    ui_.windows.CloseWindow(box);
    // The browsing keys are shown again for the list underneath.
    ui_.hotKeys.ShowHotKeys(kBrowseBar);
    return text;
}

void EntryLists::ChangeEntry(const List& list) {
    const Text text = ReadEntry(list, Entry(list, list.bar), true);
    // The cancel is tested before the empty text, so leaving a cleared field by cancelling does
    // not delete the entry.
    if (ui_.shared.CancelFlag) return;
    if (text.Empty()) {
        DeleteEntry(list);
        return;
    }
    SetEntry(list, list.bar, text);
    // The bar keeps its row and does not follow the entry: with A and C and the bar on 1, changing
    // A to D leaves the bar on C.
    SortEntries(list);
}

void EntryLists::AddEntry(const List& list) {
    const Text text = ReadEntry(list, Text(), false);
    if (text.Empty() || ui_.shared.CancelFlag) return;
    // The count grows first because the new text goes into the slot just behind the old last one;
    // EditList has already made sure that a slot is free.
    ++list.count;
    SetEntry(list, list.count, text);
    SortEntries(list);
}

void EntryLists::Message(std::string_view text) {
    boxes_.SwapButtonCaptions(7, 9);
    boxes_.MessageBox(text, 0);
    boxes_.SwapButtonCaptions(7, 9);
}

// An exchange sort, enough for eight entries: C, A, B becomes A, C, B in the first pass and A, B,
// C in the second. Equal entries stay as they are, so duplicates are kept.
void EntryLists::SortEntries(const List& list) {
    for (int i = 1; i < list.count; ++i)
        for (int j = i + 1; j <= list.count; ++j) {
            const Text a = Entry(list, i), b = Entry(list, j);
            if (a > b) {
                SetEntry(list, i, b);
                SetEntry(list, j, a);
            }
        }
}

void EntryLists::DeleteEntry(const List& list) {
    // Deleting 2 of 4 copies 3 to 2 and 4 to 3, then empties slot 4. At least one entry must
    // exist, which both callers check.
    for (int k = list.bar + 1; k <= list.count; ++k) SetEntry(list, k - 1, Entry(list, k));
    SetEntry(list, list.count, "");
    --list.count;

    TextWindow& win = ui_.windows.ListWindow;
    ui_.windows.SelectWindow(win);
    ui_.windows.WriteAt(1, list.count + 1, std::string(win.right, ' '),
                     ui_.colors.Attr(color::ListTextFg, color::ListTextBg));

    // The count is already reduced here, and both branches move the bar up one: from 4 of 4 to 3,
    // from 2 of 4 to 1. The last line keeps it at 1 or more.
    if (list.bar > list.count) list.bar = list.count;
    else --list.bar;
    if (list.bar < 1) list.bar = 1;
}

}  // namespace qm
