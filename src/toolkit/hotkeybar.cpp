/*
 * Draws the bottom screen row from a marked-up text and manages the linked lists of items from
 * which such a text can be built. A list is laid out into columns, joined into one text and passed
 * to ShowHotKeys, which does the drawing. Ownership moves through unique pointers: the bar holds
 * the current list, and a caller holds the one it has pushed aside. Allocation failures are
 * reported through the shared IoError as code 8, which also stops the building of further items.
 */
#include "toolkit/hotkeybar.h"

#include <algorithm>
#include <cstring>

namespace qm {
namespace {

constexpr int kBarRow = 25;

// Colour bytes take no column: "\x01F1\x02 Help" has a width of 7.
std::size_t VisibleWidth(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if (c != '\x01' && c != '\x02' && c != '\x03') ++n;
    return n;
}

}  // namespace

HotKeyBar::HotKeyBar(Platform& platform, SharedState& shared, Colors& colors, Windows& windows, Input& input)
    : platform_(platform), shared_(shared), colors_(colors), windows_(windows), input_(input) {}

void HotKeyBar::FillBar(int fromColumn) {
    const std::uint8_t a = colors_.Attr(color::AccentFg, color::BarBg);
    for (int c = fromColumn; c <= 80; ++c) {
        const char cell[2] = {' ', '\0'};
        windows_.WriteAt(c, kBarRow, std::string_view(cell, 2), a);
    }
}

// A colour byte stays in force until the next one, even across items joined into one text. Drawing
// starts in the accent colour.
void HotKeyBar::ShowHotKeys(std::string_view text) {
    std::uint8_t a = colors_.Attr(color::AccentFg, color::BarBg);
    int c = 1;
    for (char ch : text) {
        switch (static_cast<std::uint8_t>(ch)) {
            case 0x00: break;
            case 0x01: a = colors_.Attr(color::AccentFg, color::BarBg); break;
            case 0x02: a = colors_.Attr(color::MainTextFg, color::BarBg); break;
            case 0x03: a = 0x70; break;
            default:
                // Columns beyond 80 are cut; the trailing zero makes the write absolute.
                if (c <= 80) {
                    const char cell[2] = {ch, '\0'};
                    windows_.WriteAt(c, kBarRow, std::string_view(cell, 2), a);
                }
                // The column keeps counting past 80, and FillBar then has nothing left to blank.
                ++c;
        }
    }
    FillBar(c);
    // The final 00h discards keys typed ahead, waits for a new one and leaves the bar blank; the
    // previous bar is not brought back here.
    if (!text.empty() && text.back() == '\0') {
        input_.FlushAndGetKey();
        FillBar(1);
    }
}

// Copies the raw cells of the row, 80 characters with their attributes, so the saved bar need not
// have come from a list.
void HotKeyBar::SaveBottomLine(BottomLine& buffer) const {
    std::memcpy(buffer.data(), platform_.page.Bytes().data() + TextPage::Offset(1, kBarRow), buffer.size());
}

void HotKeyBar::RestoreBottomLine(const BottomLine& buffer) {
    std::memcpy(platform_.page.Bytes().data() + TextPage::Offset(1, kBarRow), buffer.data(), buffer.size());
}

// In nested calls the inner item is made first. If it fails, IoError is 8 and the outer calls give
// up too, instead of building a chain that lacks its tail. An 8 left over from earlier has the
// same effect.
std::unique_ptr<HotKeyItem> HotKeyBar::NewHotKeyItem(std::string_view text, std::uint8_t key, bool extended,
                                                     bool clickable, std::unique_ptr<HotKeyItem> next) {
    // Returning drops `next`: a failure anywhere frees the chain built so far.
    if (shared_.IoError == 8) return nullptr;
    auto item = TryMake<HotKeyItem>(platform_.allocator);
    if (!item) {
        shared_.IoError = 8;
        return nullptr;
    }
    item->text = ShortText(text);
    item->key = key;
    item->extended = extended;
    item->clickable = clickable;
    item->next = std::move(next);
    return item;
}

std::unique_ptr<HotKeyList> HotKeyBar::NewHotKeyList(std::unique_ptr<HotKeyItem> firstItem) {
    auto list = TryMake<HotKeyList>(platform_.allocator);
    if (!list) {
        shared_.IoError = 8;
        return nullptr;
    }
    list->first = std::move(firstItem);
    LayOut(*list);
    // A failed item arrives as a null firstItem, which looks just like an empty list; IoError
    // tells the two apart.
    if (shared_.IoError == 8) return nullptr;
    return list;
}

// Gives the items adjoining column ranges: visible widths 3 and 5 get columns 1 to 3 and 4 to 8.
// An item that starts before column 80 may end beyond the screen.
void HotKeyBar::LayOut(HotKeyList& list) {
    int counter = 1;
    for (HotKeyItem* item = list.first.get(); item; item = item->next.get()) {
        // Items past the end of the bar keep their old columns.
        if (counter >= 80) continue;
        item->firstColumn = static_cast<std::uint8_t>(counter);
        counter += static_cast<int>(VisibleWidth(item->text));
        item->lastColumn = static_cast<std::uint8_t>(std::min(counter - 1, 255));
    }
}

// Following the address of the link rather than the item lets an empty list take the same path.
// The list is drawn even if it is not the current one.
void HotKeyBar::AppendHotKeyItem(std::unique_ptr<HotKeyItem> item, HotKeyList& list) {
    std::unique_ptr<HotKeyItem>* link = &list.first;
    while (*link) link = &(*link)->next;
    *link = std::move(item);
    LayOut(list);
    ShowHotKeyList(list);
}

Text HotKeyBar::HotKeyListText(const HotKeyList& list) const {
    Text t;
    for (const HotKeyItem* item = list.first.get(); item; item = item->next.get()) t.Append(item->text);
    return t;
}

void HotKeyBar::ShowHotKeyList(const HotKeyList& list) { ShowHotKeys(HotKeyListText(list)); }

// The empty replacement is made before anything is moved, so a failure leaves both lists alone.
// The row keeps its old contents until something is drawn.
bool HotKeyBar::PushHotKeyList(std::unique_ptr<HotKeyList>& saved) {
    auto fresh = NewHotKeyList(nullptr);
    if (!fresh) return false;
    saved = std::move(current_);
    current_ = std::move(fresh);
    return true;
}

// Without a current list, previous is freed and not shown. A null previous leaves no current list
// and does not touch the row.
void HotKeyBar::PopHotKeyList(std::unique_ptr<HotKeyList> previous) {
    if (!current_) return;
    current_ = std::move(previous);
    if (current_) ShowHotKeyList(*current_);
}

// The empty text blanks the row and does not wait for a key.
void HotKeyBar::RedrawHotKeys() {
    if (current_)
        ShowHotKeyList(*current_);
    else
        ShowHotKeys("");
}

}  // namespace qm
