#pragma once
// Brings a terminal from the page it shows to the next page with as few bytes as it can:
// only the cells that changed are sent, the colour is switched only when it changes, the
// cursor is moved only where the next cell is not the one after the last, and rows that
// moved by one within a window are scrolled there by the terminal. It keeps a copy of what
// the terminal shows; after Invalidate the next page is drawn whole. Every control string
// comes from the terminal's description.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminfo.h"
#include "platform/textpage.h"

namespace qm {

// One cell of the page (1-based) and what it shows.
struct CellChange {
    int column;
    int row;
    std::uint8_t ch;
    std::uint8_t attr;
};


// What the terminal can show.
struct TerminalStyle {
    bool colors = true;         // false: the monochrome display (bold, reverse)
    bool sixteenColors = true;  // bright foregrounds as colours of their own; else bold
    // false: the locale cannot show the code page's glyphs; lines and blocks come from the
    // terminal's alternate character set, the rest as its nearest ASCII.
    bool utf8 = true;
};

// The standard colour number of the text screen (0 black, 1 blue, 4 red, ...) as the
// terminal's colour number (0 black, 1 red, 4 blue, ...).
int TerminalColor(int screenColor);

class PagePainter {
public:
    explicit PagePainter(TerminalCapabilities caps = LookUpTerminal("xterm-256color"), TerminalStyle style = {});

    // The bytes that make the terminal show `next` (cells, colours, cursor).
    std::string Paint(const TextPage& next);
    // The terminal's contents are unknown (cleared, resized, given to another program).
    void Invalidate();
    void SetCodePage(int codePage);
    void SetStyle(const TerminalStyle& style);
    // The terminal's height: a scroll region is given back as the whole screen.
    void SetTerminalRows(int rows) { terminalRows_ = rows; }

    // The control strings that show an attribute byte from the plain rendition.
    std::string AttributeSequence(std::uint8_t attr) const;

private:
    struct Glyph {
        std::string text;
        bool lineDrawing = false;  // sent inside the alternate character set
    };
    // What an attribute byte is sent as.
    struct Rendition {
        bool bold = false;
        bool blink = false;
        bool reverse = false;
        bool invisible = false;
        int foreground = -1;  // terminal colour numbers; -1 without colours
        int background = -1;
        bool SameModes(const Rendition& o) const {
            return bold == o.bold && blink == o.blink && reverse == o.reverse && invisible == o.invisible;
        }
    };

    void BuildGlyphs();
    Rendition RenditionOf(std::uint8_t attr) const;
    void SwitchAttribute(std::string& out, std::uint8_t attr);
    void MoveCursor(std::string& out, int column, int row);
    void ScrollMovedRows(std::string& out, const TextPage& next);
    void PaintCursor(std::string& out, const TextPage& next);

    TerminalCapabilities caps_;
    TerminalStyle style_;
    int codePage_ = 437;
    int terminalRows_ = TextPage::kRows;
    std::array<Glyph, 256> glyphs_;
    std::optional<TextPage> shown_;
    // Rows of shown_ whose contents the terminal made up (the row a scroll brought in).
    std::bitset<TextPage::kRows + 1> unknownRows_;
    // Where the terminal's cursor is and which attribute it writes with; unknown = 0/-1.
    int cursorColumn_ = 0;
    int cursorRow_ = 0;
    int currentAttr_ = -1;
    int lineDrawingOn_ = -1;  // -1 unknown, 0 off, 1 on
    int cursorVisible_ = -1;  // -1 unknown, 0 hidden, 1 shown
    int cursorShape_ = -1;    // -1 unknown, else 2 block, 4 underline
};

}  // namespace qm
