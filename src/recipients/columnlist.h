#pragma once
// A list window whose rows are made of named columns of fixed widths: the rows and the
// heading are composed from the columns, and changing a row walks through its columns.
// A first column of width 0 is hidden; the kind then counts its columns from the second.
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/reportlist.h"
#include "wire/ptext.h"

namespace qm {

struct ListColumn {
    std::uint8_t start = 0;   // first text column in a row
    std::uint8_t finish = 0;  // last text column: start + width - 1
    std::uint8_t number = 0;  // 1 = first
    std::uint8_t kind = 0;    // the caller's code
    ShortText title;
    std::uint8_t width = 0;
    std::uint8_t gap = 0;     // blanks after the column
    bool leftAligned = true;
};

class ColumnList : public ReportList {
public:
    explicit ColumnList(const ScreenToolkit& ui) : ReportList(ui) {}

    // Appends a column, numbered and placed after the ones before it.
    void AddColumn(std::uint8_t kind, std::string_view columnTitle, std::uint8_t columnWidth, std::uint8_t gap, bool leftAligned);
    int ColumnOffset() const { return !columns.empty() && columns.front().width == 0 ? 1 : 0; }
    Text HeadingText() const;
    Text ComposeRow(void* data);

    // Inserts as the list does, then drops the blank row an empty list shows.
    bool Insert(int n, std::string_view text, std::uint8_t colour, void* data) override;
    virtual Text ColumnText(const ListColumn& column, void* data);
    virtual void EditColumn(const ListColumn& column);
    // Edits the columns of the current row in turn; Up or Left goes back to a visible one.
    void EditRow();

    std::vector<ListColumn> columns;
    std::uint8_t columnCursor = 0;
};

}  // namespace qm
