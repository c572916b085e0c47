/*
 * Builds fixed-width rows and a heading from a list of columns, and steps through those columns to
 * edit one row. AddColumn has to run first, since composing and editing both read the columns it
 * stores. A derived class supplies the cell texts and the editing of a single cell; the versions
 * here yield an empty text and do nothing.
 */
#include "recipients/columnlist.h"

#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {

void ColumnList::AddColumn(std::uint8_t kind, std::string_view columnTitle, std::uint8_t columnWidth, std::uint8_t gap,
                           bool leftAligned) {
    ListColumn c;
    c.kind = kind;
    c.title = ShortText(columnTitle);
    c.width = columnWidth;
    c.gap = gap;
    c.leftAligned = leftAligned;
    c.number = static_cast<std::uint8_t>(columns.size() + 1);
    // Text columns count from 1. A first column of width 0 and gap 1 gets start 1 and finish 0, so
    // the next one starts at 0 + 1 + 1 = 2.
    c.start = columns.empty() ? 1 : static_cast<std::uint8_t>(columns.back().finish + 1 + columns.back().gap);
    c.finish = static_cast<std::uint8_t>(c.start + columnWidth - 1);
    columns.push_back(c);
}

Text ColumnList::HeadingText() const {
    Text t;
    for (const auto& c : columns) {
        t.Append(PadText(c.title, c.width, c.leftAligned));
        t.Append(Replicate(' ', c.gap));
    }
    return t;
}

Text ColumnList::ComposeRow(void* data) {
    Text t;
    for (const auto& c : columns) {
        t.Append(PadText(ColumnText(c, data), c.width, c.leftAligned));
        t.Append(Replicate(' ', c.gap));
    }
    return t;
}

bool ColumnList::Insert(int n, std::string_view text, std::uint8_t colour, void* data) {
    if (!ReportList::Insert(n, text, colour, data)) return false;
    // Two rows now means there was one before; if the second is blank, it was the placeholder.
    if (Count() == 2 && Trim(ItemAt(2)->text).Empty()) Delete(2);
    return true;
}

Text ColumnList::ColumnText(const ListColumn&, void*) { return Text(); }
void ColumnList::EditColumn(const ListColumn&) {}

void ColumnList::EditRow() {
    columnCursor = 0;
    // Enter is no back key, so whatever was pressed before, the walk begins at column 1.
    ui_.shared.LastKey = key::Enter;
    ui_.shared.LastKeyExtended = false;
    for (;;) {
        int next = columnCursor + 1;
        const bool back = ui_.shared.LastKeyExtended &&
                          (ui_.shared.LastKey == key::Up || ui_.shared.LastKey == key::Left);
        if (back && columnCursor >= 1) {
            const int previous = columnCursor - 1;
            // Going back from column 2 to a hidden column 1 edits column 2 again, and going back
            // from column 1 repeats column 1.
            next = (previous >= 1 && columns[static_cast<std::size_t>(previous - 1)].width > 0) ? previous
                                                                                                 : columnCursor;
        }
        if (next < 1 || next > static_cast<int>(columns.size())) break;
        EditColumn(columns[static_cast<std::size_t>(next - 1)]);
        columnCursor = static_cast<std::uint8_t>(next);
        if (ui_.shared.CancelFlag) break;
    }
}

}  // namespace qm
