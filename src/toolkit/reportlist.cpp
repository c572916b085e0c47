#include "toolkit/reportlist.h"

#include <algorithm>
#include <new>
#include <string>

#include "files/textutils.h"
#include "platform/allocator.h"
#include "platform/codepages.h"
#include "platform/keycodes.h"

namespace qm {

// Each glyph becomes exactly one byte, and one the code page lacks becomes '?', so the length in
// columns stays the number of glyphs.
ShortText CodePageText(int codePage, std::u32string_view glyphs) {
    ShortText t;
    for (char32_t g : glyphs) {
        if (g < 0x80) {
            t.Append(static_cast<char>(g));
        } else {
            auto b = CodePageByte(codePage, g);
            t.Append(b ? static_cast<char>(*b) : '?');
        }
    }
    return t;
}

ShortText ReportList::SortMessage(char languageCode) {
    switch (languageCode) {
        case 'I': return "Riordinamento in corso...";
        case 'U': return CodePageText(852, U"Rendezés...");
        case 'R': return CodePageText(866, U"Сортируется...");
        // Stored in visual order, as the screen shows it from left to right.
        case 'H': return CodePageText(862, U"...ןייממ");
        default: return "Sorting...";
    }
}

ReportList::ReportList(const ScreenToolkit& ui)
    : ui_(ui) {}

ReportList::~ReportList() { Done(); }

bool ReportList::Init(std::uint8_t rowCount, std::uint8_t leftColumn, std::uint8_t topRow, TextWindow& win,
                      std::string_view listTitle, std::uint16_t listOptions) {
    rows = rowCount;
    maxRows = rowCount;
    left = leftColumn;
    top = topRow;
    window = &win;
    title = ShortText(listTitle);
    options = listOptions;
    sortText = SortMessage(ui_.colors.LanguageCode);
    heading.Clear();
    items_.clear();
    current = 0;
    topItem = 1;
    keyPending = false;
    finished = false;
    if (!ui_.hotKeys.PushHotKeyList(previousKeys_)) return false;
    initialised_ = true;
    return true;
}

void ReportList::Done() {
    if (!initialised_) return;
    initialised_ = false;
    ui_.hotKeys.PopHotKeyList(std::move(previousKeys_));
    ui_.hotKeys.RedrawHotKeys();
    Clear();
}

void ReportList::Clear() {
    items_.clear();
    current = 0;
    topItem = 1;
}

std::unique_ptr<ListItem> ReportList::NewItem(std::string_view text, std::uint8_t colour, void* data) {
    auto item = TryMake<ListItem>(ui_.platform.allocator);
    if (!item) return nullptr;
    item->text = ShortText(text);
    item->colour = colour;
    item->data = data;
    return item;
}

bool ReportList::Add(std::string_view text, std::uint8_t colour, void* data) {
    auto item = NewItem(text, colour, data);
    bool added = false;
    if (item) {
        try {
            items_.push_back(std::move(item));
            added = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!added) {
        Clear();
        ui_.shared.IoError = 8;
        return false;
    }
    if (Count() == 1) current = 1;
    return true;
}

bool ReportList::Insert(int n, std::string_view text, std::uint8_t colour, void* data) {
    if (n == 0) n = std::max<int>(current, 1);
    if (n < 1 || n > Count() + 1) return false;
    auto item = NewItem(text, colour, data);
    bool inserted = false;
    if (item) {
        try {
            items_.insert(items_.begin() + (n - 1), std::move(item));
            inserted = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!inserted) {
        ui_.shared.IoError = 8;
        return false;
    }
    if (current < 1) current = 1;
    if (rows < maxRows) ++rows;
    Draw();
    return true;
}

bool ReportList::Replace(int n, std::string_view text, std::uint8_t colour, void* data) {
    if (n == 0) n = current;
    ListItem* item = ItemAt(n);
    if (!item) return false;
    item->text = ShortText(text);
    item->colour = colour;
    item->data = data;
    Draw();
    return true;
}

bool ReportList::Delete(int n) {
    if (n == 0) n = current;
    if (items_.empty() || n < 1 || n > Count()) return false;
    items_.erase(items_.begin() + (n - 1));
    // Deleting the only item brings current to 0, the value for an empty list.
    if (current > Count()) --current;
    // Pulls the view up so that no blank row opens at the end: with 5 rows and topItem 6, going
    // from 10 items to 9 gives topItem 5.
    if (topItem > Count() - rows + 1) topItem = static_cast<std::int16_t>(Count() - rows + 1);
    if (topItem < 1) topItem = 1;
    Draw();
    return true;
}

ListItem* ReportList::ItemAt(int n) {
    if (n == 0) n = current;
    if (items_.empty() || n < 1 || n > Count()) return nullptr;
    return items_[static_cast<std::size_t>(n - 1)].get();
}

void* ReportList::CurrentData() {
    ListItem* item = ItemAt(0);
    return item ? item->data : nullptr;
}

// True means that the second item belongs before the first. Equal items must give false: Sort
// repeats a position after swapping neighbours, and two items that each claim to come first would
// be swapped endlessly. With false throughout, Sort keeps the order.
bool ReportList::Compare(void*, void*) { return false; }
bool ReportList::Matches(void*) { return false; }

void ReportList::ShowKeys() { ui_.hotKeys.RedrawHotKeys(); }

std::uint8_t ReportList::ItemAttribute(const ListItem& item, bool barRow) const {
    const std::uint8_t code = item.colour;
    if (barRow) return (code & itemcolor::Highlight) ? 0x7F : 0x70;
    std::uint8_t fg = window->textFg, bg = window->textBg;
    if (code & itemcolor::OwnForeground) {
        fg = code & 0x0F;
    } else {
        if (code & itemcolor::Blue) fg = 1;
        if (code & itemcolor::Inverse) {
            fg = window->textBg;
            bg = window->textFg;
        }
        if (code & itemcolor::Highlight) fg = ui_.windows.HighlightColor(*window);
        if (code & itemcolor::Mark) {
            fg = ui_.colors.Color(color::MarkFg);
            bg = ui_.colors.Color(color::MarkBg);
        }
    }
    return static_cast<std::uint8_t>(MakeAttr(fg, bg) | (code & itemcolor::Blink));
}

int ReportList::FirstItemRow() const { return window->top + 1 + (heading.Empty() ? 0 : 1); }

void ReportList::Draw() {
    if (!window || !window->saveArea || width == 0) return;
    const std::uint8_t plain = MakeAttr(window->textFg, window->textBg);
    const bool bar = HasOption(listopt::CursorBar) && !HasOption(listopt::PlainBar);
    for (int r = 1; r <= rows; ++r) {
        const int n = topItem + r - 1;
        std::string line;
        std::uint8_t attr = plain;
        if (const ListItem* item = ItemAt(n); item && n >= 1) {
            ShortText shown = item->text;
            RemoveChars(shown, Chars(std::string_view("\0\n", 2)));
            line = PadText(shown, width, true).Str();
            attr = ItemAttribute(*item, bar && n == current);
        } else {
            line.assign(width, ' ');
        }
        // The closing zero makes the position absolute on the screen.
        line.push_back('\0');
        ui_.windows.WriteAt(window->left + 1, FirstItemRow() + r - 1, line, attr);
    }
    if (HasOption(listopt::CursorBar))
        ui_.windows.DrawScrollBar(1, Count(), current, *window);
    else
        ui_.windows.DrawScrollBar(rows, Count(), topItem, *window);
}

void ReportList::OpenListWindow() {
    int w = static_cast<int>(title.Length()) + 2;
    w = std::max(w, static_cast<int>(heading.Length()) + 1);
    for (const auto& item : items_) w = std::max(w, static_cast<int>(item->text.Length()));
    if (w > 78 || HasOption(listopt::FullWidth)) w = 78;
    width = static_cast<std::uint8_t>(w);

    if (left > 79 - width) left = static_cast<std::uint8_t>(79 - width);
    if (left == 0) left = static_cast<std::uint8_t>(40 - (width + 1) / 2);

    int h = rows;
    if (top == 0 || rows > Count()) {
        if (rows > Count()) rows = static_cast<std::uint8_t>(Count());
        if (!HasOption(listopt::KeepSize)) h = rows;
        if (top == 0 || !HasOption(listopt::KeepSize)) {
            // 16-bit arithmetic, kept as a byte, as the placement always computed it.
            const auto t = static_cast<std::int16_t>(12 - static_cast<std::int16_t>(h - top + 1) / 2);
            top = static_cast<std::uint8_t>(t);
        }
    }
    const int extra = heading.Empty() ? 0 : 1;
    ui_.windows.SetWindowRect(left, top, left + width + 1, top + h + 1 + extra, *window);
    ui_.windows.OpenWindow(*window);
    ui_.windows.SetWindowTitle(title, *window);
    if (!heading.Empty()) {
        std::string line = heading.Str();
        line.push_back('\0');
        ui_.windows.WriteAt(window->left + 1, window->top + 1, line,
                         MakeAttr(ui_.windows.HighlightColor(*window), window->textBg));
        ui_.windows.SelectWindowBelowHeading(*window);
    } else {
        ui_.windows.SelectWindow(*window);
    }
}

void ReportList::ApplyKey(bool extended, std::uint8_t key) {
    const int count = Count();
    if (HasOption(listopt::CursorBar)) {
        if (extended) {
            switch (key) {
                case key::Home: topItem = 1; current = 1; break;
                case key::Up: --current; break;
                case key::PgUp: current = static_cast<std::int16_t>(current - rows + 1); break;
                case key::Down:
                    current = static_cast<std::int16_t>(std::min(count, current + 1));
                    if (current - topItem > rows - 1) ++topItem;
                    break;
                case key::PgDn:
                    if (current + rows - 1 <= count) {
                        current = static_cast<std::int16_t>(current + rows - 1);
                        topItem = static_cast<std::int16_t>(current - rows + 1);
                        break;
                    }
                    [[fallthrough]];
                case key::End:
                    current = static_cast<std::int16_t>(count);
                    topItem = static_cast<std::int16_t>(std::max(1, count + 1 - rows));
                    break;
                default: break;
            }
        } else if (key == key::Enter || key == key::Esc) {
            finished = true;
        }
        if (current < 1) current = 1;
        if (topItem > current) topItem = current;
        if (topItem < 1) topItem = 1;
        return;
    }
    if (extended) {
        switch (key) {
            case key::Home: topItem = 1; break;
            case key::Up: --topItem; break;
            case key::PgUp: topItem = static_cast<std::int16_t>(topItem + 1 - rows); break;
            case key::End: topItem = static_cast<std::int16_t>(count); break;
            case key::Down: ++topItem; break;
            case key::PgDn: topItem = static_cast<std::int16_t>(topItem + rows - 1); break;
            default: break;
        }
    } else if (key == key::Esc) {
        finished = true;
    }
    // With fewer items than rows the first item stays on top.
    topItem = static_cast<std::int16_t>(std::min<int>(topItem, std::max(1, count - rows + 1)));
    if (topItem < 1) topItem = 1;
    current = topItem;
}

bool ReportList::Sort() {
    ui_.hotKeys.ShowHotKeys(sortText);
    bool complete = true;
    std::size_t p = 0;
    while (p < items_.size()) {
        if (ui_.platform.keyboard.KeyWaiting()) {
            const std::uint8_t b = ui_.platform.keyboard.ReadKey();
            if (b == 0) {
                if (ui_.platform.keyboard.KeyWaiting()) ui_.platform.keyboard.ReadKey();
            } else if (b == key::Esc) {
                complete = false;
                break;
            }
        }
        std::size_t best = p;
        for (std::size_t q = p + 1; q < items_.size(); ++q)
            if (Compare(items_[best]->data, items_[q]->data)) best = q;
        // Carry on with the item that followed p: when that was best, it now stands at p.
        std::size_t next = p + 1;
        if (best != p) {
            std::swap(items_[p], items_[best]);
            if (best == p + 1) next = p;
        }
        p = next;
    }
    ui_.hotKeys.RedrawHotKeys();
    return complete;
}

bool ReportList::Search(bool fromStart) {
    if (items_.empty()) return false;
    const std::int16_t savedTop = topItem, savedCurrent = current;
    if (fromStart) {
        topItem = 1;
        current = 1;
    } else {
        ApplyKey(true, key::Down);
    }
    while (current < Count() && !Matches(CurrentData())) ApplyKey(true, key::Down);
    if (Matches(CurrentData())) {
        int moved = 0;
        while (moved < rows / 2 && current < Count()) {
            ApplyKey(true, key::Down);
            ++moved;
        }
        for (int i = 0; i < moved; ++i) ApplyKey(true, key::Up);
        Draw();
        return true;
    }
    topItem = savedTop;
    current = savedCurrent;
    return false;
}

int ReportList::Run() {
    if (items_.empty()) return 0;
    finished = false;
    topItem = 1;
    current = 1;
    ui_.input.HideCursor();
    OpenListWindow();
    if (HasOption(listopt::SearchFirst)) Search(true);
    do {
        Draw();
        ShowKeys();
        if (keyPending)
            keyPending = false;
        else
            ui_.input.GetKey();
        HandleKey();
        if (keyPending)
            keyPending = false;
        else
            ApplyKey(ui_.shared.LastKeyExtended, ui_.shared.LastKey);
    } while (!finished);
    ui_.windows.CloseWindowShrinking(*window);
    width = 0;
    return current;
}

}  // namespace qm
