/*
 * Plays terminal output into a grid of cells, which a test then compares with the text page it
 * should match. Feed hands escape sequences to Escape, which moves the cursor and sets region and
 * colours, and printable characters to Put, which stores them with the current colours. Cursor,
 * region, colours and character set carry over between calls, but a sequence or UTF-8 character
 * must be whole within one call. Positions are 0-based inside and 1-based in the public methods.
 */
#pragma once
// A small model of an xterm-like terminal, for tests that check what the bytes sent to a
// terminal leave on its screen: cursor addressing, the scroll region and its scrolls,
// colours and blink, and the text in UTF-8 (or the line-drawing set after ESC ( 0).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepages.h"
#include "platform/pagepainter.h"
#include "platform/textpage.h"

namespace qm::testing {

class TerminalModel {
public:
    struct Cell {
        char32_t ch = U' ';
        int fg = 7;
        int bg = 0;
        bool blink = false;
        // All four fields count, so two blanks that differ only in colour are unequal.
        bool operator==(const Cell&) const = default;
    };
    static constexpr int kColumns = TextPage::kColumns;
    static constexpr int kRows = TextPage::kRows;

    void Feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                // Escape returns the index of the last byte it used; the loop's own step then
                // moves past it.
                i = Escape(bytes, i + 1);
            } else if (b == '\n') {
                // Only the region's bottom row scrolls; elsewhere the cursor moves down, at most
                // to the last row, and keeps its column.
                if (row_ == bottom_) Scroll(true); else row_ = std::min(row_ + 1, kRows - 1);
            } else if (b == '\r') {
                column_ = 0;
            } else if (b == 0x0E || b == 0x0F || b == '\a') {
                lineDrawing_ = b == 0x0E ? true : b == 0x0F ? false : lineDrawing_;
            } else {
                char32_t c = b;
                int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
                // The mask keeps the lead byte's payload bits: E2 94 80 gives more = 2, then 2,
                // 0x94 and finally 0x2500.
                if (more) c = b & (0x3F >> more);
                for (int k = 0; k < more && i + 1 < bytes.size(); ++k) c = (c << 6) | (bytes[++i] & 0x3F);
                Put(c);
            }
        }
    }

    const Cell& At(int column, int row) const { return cells_[Index(column - 1, row - 1)]; }
    // What a column shows from one row to another, in UTF-8 (a scroll bar on a frame).
    std::string ColumnText(int column, int firstRow, int lastRow) const {
        std::string text;
        for (int row = firstRow; row <= lastRow; ++row) {
            char32_t c = At(column, row).ch;
            if (c < 0x80) {
                text.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                text.push_back(static_cast<char>(0xC0 | (c >> 6)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                text.push_back(static_cast<char>(0xE0 | (c >> 12)));
                text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return text;
    }

    // What the terminal should show for a cell of the page in code page 437.
    static Cell Expected(const TextPage& page, int column, int row) {
        std::uint8_t attr = page.Attr(column, row);
        int fg = attr & 0x0F;
        // Attribute 0x9E splits into foreground 14, background 1 and blink; foregrounds from 8 up
        // land in the bright range that codes 90 to 97 set.
        return {CodePageGlyphs(437)[page.Char(column, row)], TerminalColor(fg) + (fg >= 8 ? 8 : 0),
                TerminalColor((attr >> 4) & 7), (attr & 0x80) != 0};
    }
    // The first cell that differs from the page, as "column,row", or "".
    std::string Difference(const TextPage& page) const {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                if (!(At(c, r) == Expected(page, c, r))) return std::to_string(c) + "," + std::to_string(r);
        return "";
    }

private:
    static std::size_t Index(int column, int row) { return static_cast<std::size_t>(row * kColumns + column); }

    void Put(char32_t c) {
        if (lineDrawing_) {
            // The two strings pair by position, so q becomes ─ and x becomes │; other characters
            // pass unchanged.
            static constexpr std::u32string_view kFrom = U"qxlkmjtuwvna0";
            static constexpr std::u32string_view kTo = U"─│┌┐└┘├┤┬┴┼▒█";
            if (auto at = kFrom.find(c); at != std::u32string_view::npos) c = kTo[at];
        }
        cells_[Index(column_, row_)] = Cell{c, fg_, bg_, blink_};
        // There is no wrap: after the last column, further characters overwrite that same cell.
        if (column_ < kColumns - 1) ++column_;
    }

    void Scroll(bool up) {
        // A row scrolled in takes the current background, but the default foreground and no blink.
        Cell blank{U' ', 7, bg_, false};
        if (up) {
            for (int r = top_; r < bottom_; ++r)
                for (int c = 0; c < kColumns; ++c) cells_[Index(c, r)] = cells_[Index(c, r + 1)];
            for (int c = 0; c < kColumns; ++c) cells_[Index(c, bottom_)] = blank;
        } else {
            // Copying runs from the bottom so that each row is read before it is overwritten;
            // scrolling up runs the other way for the same reason.
            for (int r = bottom_; r > top_; --r)
                for (int c = 0; c < kColumns; ++c) cells_[Index(c, r)] = cells_[Index(c, r - 1)];
            for (int c = 0; c < kColumns; ++c) cells_[Index(c, top_)] = blank;
        }
    }

    std::size_t Escape(std::string_view bytes, std::size_t i) {
        if (i >= bytes.size()) return i;
        char kind = bytes[i];
        if (kind == 'M') {
            // Reverse of the line feed: at the region's top row the content moves down instead of
            // the cursor moving up.
            if (row_ == top_) Scroll(false); else row_ = std::max(row_ - 1, 0);
            return i;
        }
        if (kind == '(' && i + 1 < bytes.size()) {
            lineDrawing_ = bytes[i + 1] == '0';
            return i + 1;
        }
        if (kind != '[') return i;
        // Starting with one zero makes a bare ESC [ m a reset; 1;31 parses to {1, 31}.
        std::vector<int> params{0};
        std::size_t j = i + 1;
        for (; j < bytes.size(); ++j) {
            char ch = bytes[j];
            if (ch >= '0' && ch <= '9') params.back() = params.back() * 10 + (ch - '0');
            else if (ch == ';') params.push_back(0);
            else if (ch == '?' || ch == ' ') continue;
            else break;
        }
        if (j >= bytes.size()) return j;
        // A missing or zero parameter takes the fallback, so a bare ESC [ H goes to the top left.
        auto param = [&](std::size_t n, int fallback) { return n < params.size() && params[n] > 0 ? params[n] : fallback; };
        switch (bytes[j]) {
            case 'H':
                row_ = std::min(param(0, 1), kRows) - 1;
                column_ = std::min(param(1, 1), kColumns) - 1;
                break;
            case 'r':
                // 3;20 gives rows 2 to 19, both inclusive; setting the region also homes the
                // cursor.
                top_ = param(0, 1) - 1;
                bottom_ = std::min(param(1, kRows), kRows) - 1;
                row_ = column_ = 0;
                break;
            case 'J':
                for (Cell& cell : cells_) cell = Cell{U' ', 7, bg_, false};
                break;
            case 'm':
                // Codes apply in order, so 0;5;91 resets, then sets blink and foreground 9;
                // unlisted codes change nothing.
                for (int p : params) {
                    if (p == 0) { fg_ = 7; bg_ = 0; blink_ = false; }
                    else if (p == 5) blink_ = true;
                    else if (p >= 30 && p <= 37) fg_ = p - 30;
                    else if (p >= 40 && p <= 47) bg_ = p - 40;
                    else if (p >= 90 && p <= 97) fg_ = p - 90 + 8;
                }
                break;
            default: break;  // modes, cursor style: nothing on the screen
        }
        return j;
    }

    std::array<Cell, kColumns * kRows> cells_{};
    int row_ = 0, column_ = 0, top_ = 0, bottom_ = kRows - 1;
    int fg_ = 7, bg_ = 0;
    bool blink_ = false, lineDrawing_ = false;
};

}  // namespace qm::testing
