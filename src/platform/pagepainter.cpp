#include "platform/pagepainter.h"

#include "platform/codepages.h"

#include <cstring>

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

bool SameCell(const TextPage& a, int rowA, const TextPage& b, int rowB, int column) {
    int at = TextPage::Offset(column, rowA), bt = TextPage::Offset(column, rowB);
    return a.Bytes()[at] == b.Bytes()[bt] && a.Bytes()[at + 1] == b.Bytes()[bt + 1];
}

int MatchingCells(const TextPage& a, int rowA, const TextPage& b, int rowB) {
    int same = 0;
    for (int column = 1; column <= TextPage::kColumns; ++column) same += SameCell(a, rowA, b, rowB, column) ? 1 : 0;
    return same;
}

// A scroll costs its control strings and the row it brings in; below this many cells
// gained it is not worth it.
constexpr int kScrollWorthCells = 40;

}  // namespace

int TerminalColor(int screenColor) {
    static constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[screenColor & 7];
}

PagePainter::PagePainter(TerminalCapabilities caps, TerminalStyle style) : caps_(std::move(caps)), style_(style) {
    BuildGlyphs();
}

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
        Glyph& g = glyphs_[static_cast<std::size_t>(b)];
        g = Glyph{};
        char32_t c = table[static_cast<std::size_t>(b)];
        if (style_.utf8) {
            AppendUtf8(g.text, c);
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            g.text.push_back(static_cast<char>(c));
            continue;
        }
        // The alternate character set's letter is sent as the byte the terminal's
        // description pairs it with.
        if (auto letter = LineDrawingLetter(c); letter && !caps_.lineCharsOn.empty()) {
            const std::string& pairs = caps_.lineChars;
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                if (pairs[i] != *letter) continue;
                g.text.push_back(pairs[i + 1]);
                g.lineDrawing = true;
                break;
            }
            if (g.lineDrawing) continue;
        }
        g.text.push_back(NearestAscii(codePage_, static_cast<std::uint8_t>(b)));
    }
}

void PagePainter::Invalidate() {
    shown_.reset();
    unknownRows_.reset();
    cursorColumn_ = cursorRow_ = 0;
    currentAttr_ = -1;
    lineDrawingOn_ = -1;
    cursorVisible_ = -1;
    cursorShape_ = -1;
}

PagePainter::Rendition PagePainter::RenditionOf(std::uint8_t attr) const {
    Rendition r;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    r.blink = (attr & 0x80) != 0 && !caps_.blink.empty();
    if (!style_.colors) {
        // The monochrome adapter: a lit background is reverse video, a bright
        // foreground is bold, black on black is invisible.
        r.bold = (fg & 8) != 0;
        r.reverse = bg != 0;
        r.invisible = fg == 0 && bg == 0;
        return r;
    }
    r.foreground = TerminalColor(fg) + (fg >= 8 && style_.sixteenColors ? 8 : 0);
    r.bold = fg >= 8 && !style_.sixteenColors;
    r.background = TerminalColor(bg);
    return r;
}

std::string PagePainter::AttributeSequence(std::uint8_t attr) const {
    Rendition r = RenditionOf(attr);
    std::string s = caps_.plain;
    if (r.bold) s += caps_.bold;
    if (r.blink) s += caps_.blink;
    if (r.reverse) s += caps_.reverse;
    if (r.invisible) s += caps_.invisible;
    if (r.foreground >= 0) s += WithParameters(caps_.foreground, r.foreground);
    if (r.background >= 0) s += WithParameters(caps_.background, r.background);
    return s;
}

void PagePainter::SwitchAttribute(std::string& out, std::uint8_t attr) {
    if (attr == currentAttr_) return;
    Rendition next = RenditionOf(attr);
    if (currentAttr_ >= 0) {
        Rendition now = RenditionOf(static_cast<std::uint8_t>(currentAttr_));
        // Only the colours differ: no need to start from the plain rendition.
        if (now.SameModes(next)) {
            if (next.foreground != now.foreground) out += WithParameters(caps_.foreground, next.foreground);
            if (next.background != now.background) out += WithParameters(caps_.background, next.background);
            currentAttr_ = attr;
            return;
        }
    }
    out += AttributeSequence(attr);
    // The plain rendition may leave the alternate character set too (it does on xterm).
    lineDrawingOn_ = -1;
    currentAttr_ = attr;
}

void PagePainter::MoveCursor(std::string& out, int column, int row) {
    if (column == cursorColumn_ && row == cursorRow_) return;
    if (row == cursorRow_ && column == 1) {
        out += "\r";
    } else {
        out += WithParameters(caps_.cursorAddress, row - 1, column - 1);
    }
    cursorColumn_ = column;
    cursorRow_ = row;
}

// Rows that moved up or down by one within a window (the log viewer's Down and Up) are
// scrolled there by the terminal: the scroll region is set to the rows that moved and the
// row they leave, one line is scrolled, and the cells that still differ are sent after.
// The region spans whole rows, so what stands beside the window moves too and is mended
// by the cells sent after.
void PagePainter::ScrollMovedRows(std::string& out, const TextPage& next) {
    if (caps_.scrollRegion.empty() || !shown_ || unknownRows_.any()) return;
    const TextPage& shown = *shown_;
    constexpr int kRows = TextPage::kRows;
    // A scroll pays only where several rows changed (a bar move changes two).
    int changedRows = 0;
    for (int r = 1; r <= kRows; ++r) {
        int at = TextPage::Offset(1, r);
        changedRows += std::memcmp(shown.Bytes().data() + at, next.Bytes().data() + at, 2 * TextPage::kColumns) != 0;
    }
    if (changedRows < 3) return;
    // gain[up][r]: cells of row r of the next page that match when the shown rows move by
    // one (up: r takes the shown row below it), less those that match where they are.
    int gain[2][kRows + 2] = {};
    int stay[kRows + 2] = {};
    for (int r = 1; r <= kRows; ++r) {
        stay[r] = MatchingCells(next, r, shown, r);
        if (r < kRows) gain[1][r] = MatchingCells(next, r, shown, r + 1) - stay[r];
        if (r > 1) gain[0][r] = MatchingCells(next, r, shown, r - 1) - stay[r];
    }
    int best = kScrollWorthCells, bestTop = 0, bestBottom = 0;
    bool bestUp = false;
    for (int up = 0; up <= 1; ++up) {
        const std::string& scroll = up ? caps_.scrollForward : caps_.scrollReverse;
        if (scroll.empty()) continue;
        for (int top = 1; top < kRows; ++top) {
            int sum = 0;
            for (int bottom = top + 1; bottom <= kRows; ++bottom) {
                // Up: rows top..bottom-1 take the row below, bottom comes in new.
                // Down: rows top+1..bottom take the row above, top comes in new.
                sum += up ? gain[1][bottom - 1] : gain[0][bottom];
                int total = sum - stay[up ? bottom : top];
                if (total > best) {
                    best = total;
                    bestTop = top;
                    bestBottom = bottom;
                    bestUp = up != 0;
                }
            }
        }
    }
    if (bestTop == 0) return;
    out += WithParameters(caps_.scrollRegion, bestTop - 1, bestBottom - 1);
    if (bestUp) {
        out += WithParameters(caps_.cursorAddress, bestBottom - 1, 0);
        out += caps_.scrollForward;
    } else {
        out += WithParameters(caps_.cursorAddress, bestTop - 1, 0);
        out += caps_.scrollReverse;
    }
    out += WithParameters(caps_.scrollRegion, 0, terminalRows_ - 1);
    // Setting the region homes the cursor on some terminals.
    cursorColumn_ = cursorRow_ = 0;
    TextPage moved = shown;
    if (bestUp) {
        for (int r = bestTop; r < bestBottom; ++r)
            for (int c = 1; c <= TextPage::kColumns; ++c) moved.Set(c, r, shown.Char(c, r + 1), shown.Attr(c, r + 1));
        unknownRows_.set(static_cast<std::size_t>(bestBottom));
    } else {
        for (int r = bestTop + 1; r <= bestBottom; ++r)
            for (int c = 1; c <= TextPage::kColumns; ++c) moved.Set(c, r, shown.Char(c, r - 1), shown.Attr(c, r - 1));
        unknownRows_.set(static_cast<std::size_t>(bestTop));
    }
    shown_ = moved;
}

std::string PagePainter::Paint(const TextPage& next) {
    std::string out;
    std::vector<CellChange> cells;
    if (!shown_) {
        // Whole page: the terminal is cleared first, so the rest of a larger one is blank.
        out += caps_.plain;
        out += caps_.clearScreen;
        currentAttr_ = -1;
        lineDrawingOn_ = -1;
        cursorColumn_ = cursorRow_ = 0;
        cells.reserve(TextPage::kColumns * TextPage::kRows);
        for (int row = 1; row <= TextPage::kRows; ++row) {
            for (int column = 1; column <= TextPage::kColumns; ++column) {
                cells.push_back({column, row, next.Char(column, row), next.Attr(column, row)});
            }
        }
    } else {
        ScrollMovedRows(out, next);
        for (int row = 1; row <= TextPage::kRows; ++row) {
            bool unknown = unknownRows_.test(static_cast<std::size_t>(row));
            for (int column = 1; column <= TextPage::kColumns; ++column) {
                if (unknown || !SameCell(*shown_, row, next, row, column))
                    cells.push_back({column, row, next.Char(column, row), next.Attr(column, row)});
            }
        }
        unknownRows_.reset();
    }
    for (const CellChange& cell : cells) {
        MoveCursor(out, cell.column, cell.row);
        SwitchAttribute(out, cell.attr);
        const Glyph& glyph = glyphs_[cell.ch];
        if (!style_.utf8) {
            int want = glyph.lineDrawing ? 1 : 0;
            if (want != lineDrawingOn_) out += want ? caps_.lineCharsOn : caps_.lineCharsOff;
            lineDrawingOn_ = want;
        }
        out += glyph.text;
        // At the last column the terminal's cursor does not move on.
        if (++cursorColumn_ > TextPage::kColumns) cursorColumn_ = cursorRow_ = 0;
    }
    PaintCursor(out, next);
    shown_ = next;
    return out;
}

// The hardware cursor: an underline for a shape of two scan lines or fewer, a block for
// taller ones. Without a cursor style string the block is the terminal's very visible
// cursor.
void PagePainter::PaintCursor(std::string& out, const TextPage& next) {
    int visible = next.CursorVisible() ? 1 : 0;
    if (!visible) {
        if (cursorVisible_ != 0) out += caps_.cursorHidden;
        cursorVisible_ = 0;
        return;
    }
    MoveCursor(out, next.cursorColumn, next.cursorRow);
    int shape = next.cursorEnd - next.cursorStart >= 2 ? 2 : 4;
    if (!caps_.cursorStyle.empty()) {
        if (shape != cursorShape_) out += WithParameters(caps_.cursorStyle, shape);
        if (cursorVisible_ != 1) out += caps_.cursorNormal;
    } else if (shape != cursorShape_ || cursorVisible_ != 1) {
        bool block = shape == 2 && !caps_.cursorVeryVisible.empty();
        out += block ? caps_.cursorVeryVisible : caps_.cursorNormal;
    }
    cursorShape_ = shape;
    cursorVisible_ = 1;
}

}  // namespace qm
