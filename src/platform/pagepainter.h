#pragma once
// Brings a terminal from the page it shows to the next page with as few bytes as it can:
// only the cells that changed are sent, the colour is switched only when it changes and
// the cursor is moved only where the next cell is not the one after the last. It keeps
// a copy of what the terminal shows; after Invalidate the next page is drawn whole.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/textpage.h"

namespace qm {

// One cell of the page (1-based) and what it shows.
struct CellChange {
    int column;
    int row;
    std::uint8_t ch;
    std::uint8_t attr;
};

// The cells of `next` whose character or attribute differ from `shown`, row by row.
std::vector<CellChange> ChangedCells(const TextPage& shown, const TextPage& next);

// What the terminal can show.
struct TerminalStyle {
    bool colors = true;         // false: the monochrome display (bold, reverse)
    bool sixteenColors = true;  // bright foregrounds as colours of their own; else bold
    bool utf8 = true;           // false: glyphs beyond ASCII are shown as '?'
};

// The standard colour number of the text screen (0 black, 1 blue, 4 red, ...) as the
// terminal's colour number (0 black, 1 red, 4 blue, ...).
int TerminalColor(int screenColor);

// The select-graphic-rendition sequence for an attribute byte.
std::string AttributeSequence(std::uint8_t attr, const TerminalStyle& style);

class PagePainter {
public:
    explicit PagePainter(TerminalStyle style = {});

    // The bytes that make the terminal show `next` (cells, colours, cursor).
    std::string Paint(const TextPage& next);
    // The terminal's contents are unknown (cleared, resized, given to another program).
    void Invalidate();
    void SetCodePage(int codePage);
    void SetStyle(const TerminalStyle& style);

private:
    void BuildGlyphs();
    void MoveCursor(std::string& out, int column, int row);

    TerminalStyle style_;
    int codePage_ = 437;
    std::array<std::string, 256> glyphs_;
    std::optional<TextPage> shown_;
    // Where the terminal's cursor is and which attribute it writes with; unknown = 0/-1.
    int cursorColumn_ = 0;
    int cursorRow_ = 0;
    int currentAttr_ = -1;
    int cursorVisible_ = -1;  // -1 unknown, 0 hidden, 1 shown
    int cursorShape_ = -1;    // -1 unknown, else the cursor style sent (2 block, 4 underline)
};

}  // namespace qm
