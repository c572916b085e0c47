#include "platform/pagepainter.h"

#include "platform/codepages.h"

namespace qm {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::vector<CellChange> ChangedCells(const TextPage& shown, const TextPage& next) {
    std::vector<CellChange> changes;
    const auto& a = shown.Bytes();
    const auto& b = next.Bytes();
    for (int row = 1; row <= TextPage::kRows; ++row) {
        for (int column = 1; column <= TextPage::kColumns; ++column) {
            int at = TextPage::Offset(column, row);
            if (a[at] != b[at] || a[at + 1] != b[at + 1]) changes.push_back({column, row, b[at], b[at + 1]});
        }
    }
    return changes;
}

int TerminalColor(int screenColor) {
    static constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[screenColor & 7];
}

std::string AttributeSequence(std::uint8_t attr, const TerminalStyle& style) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;  // bit 7 (blink) is never set by the program
    if (!style.colors) {
        // The monochrome adapter: a lit background is reverse video, a bright
        // foreground is bold, black on black is invisible.
        std::string s = "\x1b[0";
        if (fg & 8) s += ";1";
        if (bg != 0) s += ";7";
        if (fg == 0 && bg == 0) s += ";8";
        return s + "m";
    }
    std::string fgCode = std::to_string((fg >= 8 && style.sixteenColors ? 90 : 30) + TerminalColor(fg));
    std::string bgCode = std::to_string(40 + TerminalColor(bg));
    if (style.sixteenColors) return "\x1b[" + fgCode + ";" + bgCode + "m";
    return std::string("\x1b[") + (fg >= 8 ? "1" : "22") + ";" + fgCode + ";" + bgCode + "m";
}

PagePainter::PagePainter(TerminalStyle style) : style_(style) { BuildGlyphs(); }

void PagePainter::SetCodePage(int codePage) {
    if (codePage == codePage_) return;
    codePage_ = codePage;
    BuildGlyphs();
    Invalidate();
}

void PagePainter::SetStyle(const TerminalStyle& style) {
    style_ = style;
    BuildGlyphs();
    Invalidate();
}

void PagePainter::BuildGlyphs() {
    const CodePageTable& table = CodePageGlyphs(codePage_);
    for (int b = 0; b < 256; ++b) {
        std::string& g = glyphs_[static_cast<std::size_t>(b)];
        g.clear();
        char32_t c = table[static_cast<std::size_t>(b)];
        if (style_.utf8) {
            AppendUtf8(g, c);
        } else {
            g.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
}

void PagePainter::Invalidate() {
    shown_.reset();
    cursorColumn_ = cursorRow_ = 0;
    currentAttr_ = -1;
    cursorVisible_ = -1;
    cursorShape_ = -1;
}

void PagePainter::MoveCursor(std::string& out, int column, int row) {
    if (column == cursorColumn_ && row == cursorRow_) return;
    if (row == cursorRow_ && column == 1) {
        out += "\r";
    } else if (column == 1) {
        out += "\x1b[" + std::to_string(row) + "H";
    } else {
        out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    }
    cursorColumn_ = column;
    cursorRow_ = row;
}

std::string PagePainter::Paint(const TextPage& next) {
    std::string out;
    std::vector<CellChange> cells;
    if (!shown_) {
        // Whole page: the terminal is cleared first, so the rest of a larger one is blank.
        out += "\x1b[0m\x1b[2J";
        currentAttr_ = -1;
        cells.reserve(TextPage::kColumns * TextPage::kRows);
        for (int row = 1; row <= TextPage::kRows; ++row) {
            for (int column = 1; column <= TextPage::kColumns; ++column) {
                cells.push_back({column, row, next.Char(column, row), next.Attr(column, row)});
            }
        }
    } else {
        cells = ChangedCells(*shown_, next);
    }
    for (const CellChange& cell : cells) {
        MoveCursor(out, cell.column, cell.row);
        if (cell.attr != currentAttr_) {
            out += AttributeSequence(cell.attr, style_);
            currentAttr_ = cell.attr;
        }
        out += glyphs_[cell.ch];
        // At the last column the terminal's cursor does not move on.
        if (++cursorColumn_ > TextPage::kColumns) cursorColumn_ = cursorRow_ = 0;
    }
    int visible = next.CursorVisible() ? 1 : 0;
    if (visible) MoveCursor(out, next.cursorColumn, next.cursorRow);
    if (visible) {
        // Two scan lines or fewer is the underline cursor; taller shapes are a block.
        int shape = next.cursorEnd - next.cursorStart >= 2 ? 2 : 4;
        if (shape != cursorShape_) out += "\x1b[" + std::to_string(shape) + " q";
        cursorShape_ = shape;
    }
    if (visible != cursorVisible_) out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursorVisible_ = visible;
    shown_ = next;
    return out;
}

}  // namespace qm
