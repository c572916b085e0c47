#include "toolkit/windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/textutils.h"
#include "platform/programexit.h"

namespace qm {
namespace {

constexpr FrameChars kFrames[3] = {
    {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xB4, 0xC3},
    {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC, 0xB9, 0xCC},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
};

// Rounding to the nearest whole number, halves away from zero.
int Round(double v) { return static_cast<int>(std::round(v)); }

// Hides the mouse pointer while the page is written directly.
class PointerHidden {
public:
    // Uses nest, as when SaveScreen hides the pointer inside OpenWindow's own hiding, so each hide
    // has to be paired with exactly one show. The destructor sees to that on early returns too.
    explicit PointerHidden(Mouse& mouse) : mouse_(mouse) { mouse_.HidePointer(); }
    ~PointerHidden() { mouse_.ShowPointer(); }
    PointerHidden(const PointerHidden&) = delete;
    PointerHidden& operator=(const PointerHidden&) = delete;

private:
    Mouse& mouse_;
};

}  // namespace

// A style outside 0 to 2, such as -1 or 3, takes the blank frame of style 2, so the table is never
// read out of bounds.
const FrameChars& FrameChars::ForStyle(int style) { return kFrames[(style >= 0 && style <= 2) ? style : 2]; }

Windows::Windows(Platform& platform, Colors& colors, Calendar& calendar, Tones& tones, StartupTrace& trace)
    : platform_(platform), colors_(colors), calendar_(calendar), tones_(tones), trace_(trace) {}

// The sound and animation switches are settled before the windows are set up, because each window
// copies them. Only the main window gets its place here; the others need SetWindowRect before they
// are opened.
void Windows::Startup() {
    trace_.Begin("DIRECT");
    colors_.MonochromeDisplay = colors_.VideoModeMonochrome();
    WindowSound = !colors_.NoWindowSound;
    WindowAnimation = !colors_.NoWindowAnimation;
    using namespace color;
    auto c = [&](color::Entry e) { return colors_.Color(e); };
    SetWindowRect(1, 1, 80, 24, MainWindow);
    InitWindow(c(MainTextFg), c(MainTextBg), c(MainFrameFg), c(MainFrameBg), false, WindowAnimation, WindowSound, 1,
               MainWindow);
    InitWindow(c(ListTextFg), c(ListTextBg), c(ListFrameFg), c(ListFrameBg), true, WindowAnimation, WindowSound, 0,
               ListWindow);
    InitWindow(c(AccentFg), c(ErrorBg), c(ErrorFrameFg), c(ErrorBg), true, WindowAnimation, WindowSound, 0,
               ErrorWindow);
    InitWindow(c(QuestionTextFg), c(QuestionBg), c(QuestionFrameFg), c(QuestionBg), true, WindowAnimation,
               WindowSound, 0, QuestionWindow);
    InitWindow(c(HelpTextFg), c(HelpBg), c(HelpFrameFg), c(HelpBg), true, WindowAnimation, WindowSound, 0,
               HelpWindow);
    trace_.Done();
}

// ---- window records ----

void Windows::SetWindowRect(int left, int top, int right, int bottom, TextWindow& win) {
    win.left = static_cast<std::uint8_t>(left);
    win.top = static_cast<std::uint8_t>(top);
    win.right = static_cast<std::uint8_t>(right);
    win.bottom = static_cast<std::uint8_t>(bottom);
}

void Windows::SetWindowColors(std::uint8_t textFg, std::uint8_t textBg, std::uint8_t frameFg, std::uint8_t frameBg,
                              TextWindow& win) {
    win.textFg = textFg;
    win.textBg = textBg;
    win.frameFg = frameFg;
    win.frameBg = frameBg;
}

// Leaves the rectangle alone but replaces the save area, so calling it on an open window would
// lose the screen to be restored. Title and footer are emptied and the remembered cursor goes to
// the top left of the interior.
void Windows::InitWindow(std::uint8_t textFg, std::uint8_t textBg, std::uint8_t frameFg, std::uint8_t frameBg,
                         bool shadow, bool animate, bool sound, std::int8_t frameStyle, TextWindow& win) {
    SetWindowColors(textFg, textBg, frameFg, frameBg, win);
    win.shadow = shadow;
    win.animate = animate;
    win.sound = sound;
    win.frameStyle = frameStyle;
    win.cursorX = 1;
    win.cursorY = 1;
    win.title.Clear();
    win.footer.Clear();
    auto save = TryMake<ScreenSave>(platform_.allocator);
    if (!save) OutOfMemoryHalt();
    win.saveArea = std::move(save);
}

// The callers use the save area right after this call without another test, so it must not return.
void Windows::OutOfMemoryHalt() {
    platform_.out.Write("Out of memory.\n");
    EndProgram(8);
}

// The screen is saved before the first frame is drawn, otherwise the window itself would be part
// of what closing brings back.
void Windows::OpenWindow(TextWindow& win) {
    if (!win.saveArea) {
        // A window opened without being set up still gets the save area it needs.
        win.saveArea = TryMake<ScreenSave>(platform_.allocator);
        if (!win.saveArea) OutOfMemoryHalt();
    }
    platform_.mouse.HidePointer();
    SaveScreen(*win.saveArea);
    if (win.sound) tones_.RisingSweep();
    // FrameStep takes shadow and style from these two shared members, so they have to be set
    // before the first step.
    ShadowOn = win.shadow;
    CurrentFrameStyle = win.frameStyle;
    if (win.animate) {
        // The frame starts as a small box in the middle and each side moves a thirtieth of the
        // size per step. Columns 10 to 70 start as 39 to 41 and gain 2 on either side each time,
        // until one side would pass its final place.
        const double dx = (win.right - win.left) / 30.0, dy = (win.bottom - win.top) / 30.0;
        double x1 = (win.left + win.right) / 2.0 - 1, x2 = x1 + 2;
        double y1 = (win.top + win.bottom) / 2.0 - 1, y2 = y1 + 2;
        do {
            FrameStep(win, Round(x1), Round(y1), Round(x2), Round(y2));
            x1 -= dx;
            y1 -= dy;
            x2 += dx;
            y2 += dy;
        } while (!(Round(x1) < win.left || Round(x2) > win.right || Round(y1) < win.top || Round(y2) > win.bottom));
    }
    // The growing stops at the first side that would overshoot, so the exact rectangle is drawn
    // separately. Without animation this is the only step.
    FrameStep(win, win.left, win.top, win.right, win.bottom);
    if (win.sound) colors_.Pause(SoundPause);
    colors_.SetColors(win.textFg, win.textBg);
    platform_.mouse.ShowPointer();
}

// Draws one complete window of the given size, with shadow and interior, and leaves the output
// window set to that interior.
void Windows::FrameStep(TextWindow& win, int l, int t, int r, int b) {
    TextPage& page = platform_.page;
    const std::uint8_t a = MakeAttr(win.frameFg, win.frameBg);
    const FrameChars& f = FrameChars::ForStyle(CurrentFrameStyle);
    page.Set(l, t, f.topLeft, a);
    page.Set(r, t, f.topRight, a);
    page.Set(l, b, f.bottomLeft, a);
    page.Set(r, b, f.bottomRight, a);
    for (int c = l + 1; c <= r - 1; ++c) {
        page.Set(c, t, f.horizontal, a);
        page.Set(c, b, f.horizontal, a);
    }
    for (int row = t + 1; row <= b - 1; ++row) {
        page.Set(l, row, f.side, a);
        page.Set(r, row, f.side, a);
    }
    if (ShadowOn) {
        // A shadow keeps the characters and loses the colour; cells off the screen are
        // skipped by the page itself.
        auto darken = [&](int c, int row) {
            // The mask keeps the blink bit and the low three foreground bits: 0x1F, bright white
            // on blue, becomes 0x07, grey on black.
            if (TextPage::Inside(c, row)) page.SetAttr(c, row, static_cast<std::uint8_t>(page.Attr(c, row) & 0x87));
        };
        // The shadow falls to the right, or to the left for right-to-left languages. The test
        // against 24 uses the final bottom row, which keeps the lower shadow off row 25.
        if (!colors_.RightToLeft) {
            if (win.bottom < 24)
                for (int c = l + 1; c <= std::min(r + 1, 80); ++c) darken(c, b + 1);
            if (r < 80)
                for (int row = t + 1; row <= b; ++row) darken(r + 1, row);
        } else {
            if (win.bottom < 24)
                for (int c = std::max(l - 1, 1); c <= r - 1; ++c) darken(c, b + 1);
            if (l > 1)
                for (int row = t + 1; row <= b; ++row) darken(l - 1, row);
        }
    }
    SetOutputWindow(l + 1, t + 1, r - 1, b - 1);
    // The animated branch fills the output window just set, which is the interior of this step.
    // ClearInterior works from the window's final rectangle, and fits here because an unanimated
    // window is drawn in one step.
    if (win.animate) {
        FillWindowArea(win.textFg, win.textBg);
        colors_.Pause(PauseStep);
    } else {
        ClearInterior(' ', win);
    }
}

void Windows::ClearInterior(std::uint8_t ch, TextWindow& win) {
    std::uint8_t a = MakeAttr(win.textFg, win.textBg);
    // Attribute 0 would be black on black, so grey on black takes its place.
    if (a == 0) a = 7;
    int l = win.left + 1, r = win.right - 1, t = win.top + 1, b = win.bottom - 1;
    // Style 2 has a blank frame, so the border cells are cleared along with the interior.
    if (win.frameStyle == 2) {
        l = win.left;
        r = win.right;
        t = win.top;
        b = win.bottom;
    }
    PointerHidden hidden(platform_.mouse);
    TextPage& page = platform_.page;
    // Clears ring by ring from the edge inwards. Once either direction is used up, no cell is
    // left, so a narrow window ends as correctly as a square one.
    while (l <= r && t <= b) {
        for (int c = l; c <= r; ++c) {
            page.Set(c, t, ch, a);
            page.Set(c, b, ch, a);
        }
        for (int row = t; row <= b; ++row) {
            page.Set(l, row, ch, a);
            page.Set(r, row, ch, a);
        }
        ++l;
        --r;
        ++t;
        --b;
        if (win.animate) colors_.Pause(PauseStep);
    }
}

// Brings back a single cell, the character byte and the attribute byte after it. Cells off the
// screen are skipped, so callers need not clip their edges.
void Windows::RestoreCell(const ScreenSave& save, int col, int row) {
    if (!TextPage::Inside(col, row)) return;
    const int at = TextPage::Offset(col, row);
    platform_.page.Set(col, row, save.page[at], save.page[at + 1]);
}

// The animation runs over the whole screen and not just the window, so anything changed elsewhere
// since the opening is put back as well.
void Windows::CloseWindow(TextWindow& win) {
    // A window that was never set up has no saved screen to put back.
    if (!win.saveArea) return;
    platform_.mouse.HidePointer();
    if (win.sound) tones_.FallingSweep();
    const ScreenSave& save = *win.saveArea;
    if (win.animate) {
        // Columns close in three times as fast as rows.
        int l = 1, r = 80, t = 1, b = 25;
        for (int k = 0; l <= r && t <= b; ++k) {
            for (int c = l; c <= r; ++c) {
                RestoreCell(save, c, t);
                RestoreCell(save, c, b);
            }
            for (int row = t; row <= b; ++row) {
                RestoreCell(save, l, row);
                RestoreCell(save, r, row);
            }
            if (l <= r) {
                ++l;
                --r;
            }
            if (k % 3 == 0 && t <= b) {
                ++t;
                --b;
            }
            colors_.Pause(static_cast<std::uint16_t>(PauseStep / 2));
        }
    }
    // Needed after the animation too: the cells alone do not bring back the output window, the
    // cursor and the attribute.
    RestoreScreen(save);
    if (win.sound) colors_.Pause(SoundPause);
    platform_.mouse.ShowPointer();
}

// Restores only the window's own area, its surroundings and row 25, so changes elsewhere on the
// screen survive. The rectangle is kept in fractions, since its two directions close at different
// speeds.
void Windows::CloseWindowShrinking(TextWindow& win) {
    if (!win.saveArea) return;  // never set up: nothing saved to put back
    if (win.sound) tones_.FallingSweep();
    if (win.right <= win.left || win.bottom <= win.top) return;
    ScreenSave& save = *win.saveArea;
    double L = win.left, R = win.right, T = win.top, B = win.bottom;
    const int h = win.bottom - win.top, w = win.right - win.left;
    double q;
    // Flat windows close sideways only: with 800 the rows move 1/800 per step, which never rounds
    // to a whole row. Their top and bottom start one row further out because the loop redraws the
    // frame one cell inside the restored ring, and so it lands on the window's own rows.
    if (h <= 4 || w / h >= 7) {
        q = 800;
        if (win.top >= 2) T -= 1;
        if (win.bottom <= 23) B += 1;
    } else {
        q = static_cast<double>(w - 1) / (h - 1);
    }
    const bool wide = q > 1;
    // The longer direction moves one cell per step and the shorter one the fraction q. With w 40
    // and h 10, q is 39/9, so the columns move by 1 and the rows by about 0.23.
    if (wide) q = 1 / q;

    PointerHidden hidden(platform_.mouse);
    // The shadow goes first. Both sides are restored, which covers either direction of writing.
    for (int row = win.top; row <= win.bottom + 1 && row <= 24; ++row) {
        if (win.left > 1) RestoreCell(save, win.left - 1, row);
        if (win.right < 80) RestoreCell(save, win.right + 1, row);
    }
    if (win.bottom < 24)
        for (int c = win.left; c <= win.right + 1 && c <= 80; ++c) RestoreCell(save, c, win.bottom + 1);

    const std::uint8_t frameAttr = MakeAttr(win.frameFg, win.frameBg);
    const FrameChars& f = FrameChars::ForStyle(win.frameStyle);
    for (;;) {
        const int l = Round(L), r = Round(R), t = Round(T), b = Round(B);
        if (!(l < r && t < b)) break;
        for (int c = l; c <= r; ++c) {
            RestoreCell(save, c, t);
            RestoreCell(save, c, b);
        }
        for (int row = t; row <= b; ++row) {
            RestoreCell(save, l, row);
            RestoreCell(save, r, row);
        }
        if (l < r - 1 && t < b - 1) {
            DrawFrame(l + 1, r - 1, t + 1, b - 1, win.frameStyle, frameAttr);
            // DrawFrame leaves the top line between the corners open, so it is filled in here.
            for (int c = l + 2; c <= r - 2; ++c) platform_.page.Set(c, t + 1, f.horizontal, frameAttr);
        }
        if (L <= R) {
            L += wide ? 1 : q;
            R -= wide ? 1 : q;
        }
        if (T <= B) {
            T += wide ? q : 1;
            B -= wide ? q : 1;
        }
        // Wider windows take more steps and get shorter pauses: a w of 60 gives 0.8 of PauseStep.
        // The lower limit of 0 keeps a negative value from turning into a huge unsigned pause.
        if (win.animate) colors_.Pause(static_cast<std::uint16_t>(std::max(0, Round((2 - w / 50.0) * PauseStep))));
    }
    // The loop ends when the rectangle is too small to shrink, so a strip of the window can be
    // left; this pass removes it.
    for (int row = win.top; row <= win.bottom; ++row)
        for (int c = win.left; c <= win.right; ++c) RestoreCell(save, c, row);
    platform_.speaker.Off();
    for (int c = 1; c <= 80; ++c) RestoreCell(save, c, 25);
    // Keep the screen as it now is, but bring back the output window, cursor and
    // attribute of the opening.
    save.page = platform_.page.Bytes();
    RestoreScreen(save);
    if (win.sound) colors_.Pause(SoundPause);
}

// The output window has to be set before GotoXY, which counts from it and ignores positions
// outside it. In that case the cursor stays at the top left.
void Windows::SelectWindow(TextWindow& win) {
    SetOutputWindow(win.left + 1, win.top + 1, win.right - 1, win.bottom - 1);
    GotoXY(win.cursorX, win.cursorY);
    colors_.SetColors(win.textFg, win.textBg);
}

// Leaves the first interior line out of the output window, so scrolling and clearing do not touch
// a heading there. The cursor starts at the top left of the rest.
void Windows::SelectWindowBelowHeading(TextWindow& win) {
    SetOutputWindow(win.left + 1, win.top + 2, win.right - 1, win.bottom - 1);
    colors_.SetColors(win.textFg, win.textBg);
}

// The border line is redrawn first, so a shorter text leaves nothing of a longer one behind. The
// text is stored as shortened, which is what RedrawWindowFrame shows again.
void Windows::WriteTitleLine(std::string_view text, ShortText& stored, int row, TextWindow& win) {
    const std::uint8_t a =
        win.frameStyle == 2 ? MakeAttr(win.textFg, win.textBg) : MakeAttr(win.frameFg, win.frameBg);
    const FrameChars& f = FrameChars::ForStyle(win.frameStyle);
    PointerHidden hidden(platform_.mouse);
    TextPage& page = platform_.page;
    for (int c = win.left + 1; c <= win.right - 1; ++c) page.Set(c, row, f.horizontal, a);
    ShortText t(text);
    if (t.Length() > 6) t = ShortText(ShortenPath(t, static_cast<std::uint8_t>(std::max(0, win.right - win.left - 3))));
    stored = t;
    if (t.Empty()) return;
    const int n = static_cast<int>(t.Length());
    // Centres the text with one mark on each side. For columns 10 to 50 and a text of 9, the marks
    // stand at 25 and 35 and the text at 26 to 34; the longest text, 37, reaches from mark 11 to
    // mark 49.
    const int s = (win.left + win.right) / 2 - (n - 1) / 2 - 1;
    page.Set(s, row, f.titleLeft, a);
    const std::uint8_t titleAttr = colors_.Attr(color::TitleFg, color::TitleBg);
    for (int i = 0; i < n; ++i) page.Set(s + 1 + i, row, t.Byte(static_cast<std::size_t>(i)), titleAttr);
    page.Set(s + n + 1, row, f.titleRight, a);
}

void Windows::SetWindowTitle(std::string_view title, TextWindow& win) {
    WriteTitleLine(title, win.title, win.top, win);
}

void Windows::SetWindowFooter(std::string_view text, TextWindow& win) {
    WriteTitleLine(text, win.footer, win.bottom, win);
}

void Windows::DrawFrame(int left, int right, int top, int bottom, int style, std::uint8_t attr) {
    const FrameChars& f = FrameChars::ForStyle(style);
    PointerHidden hidden(platform_.mouse);
    TextPage& page = platform_.page;
    page.Set(left, top, f.topLeft, attr);
    page.Set(right, top, f.topRight, attr);
    page.Set(left, bottom, f.bottomLeft, attr);
    page.Set(right, bottom, f.bottomRight, attr);
    for (int c = left + 1; c <= right - 1; ++c) page.Set(c, bottom, f.horizontal, attr);
    for (int row = top + 1; row <= bottom - 1; ++row) {
        page.Set(left, row, f.side, attr);
        page.Set(right, row, f.side, attr);
    }
}

// Position is the number of the first entry shown, counted from 1. Nothing is drawn for a position
// beyond the count, and a list that fits on one page has its bar erased.
void Windows::DrawScrollBar(std::uint8_t pageSize, std::int32_t count, std::int32_t position, TextWindow& win) {
    if (win.bottom - win.top <= 1 || position > count) return;
    if (pageSize >= count) {
        EraseScrollBar(win);
        return;
    }
    win.barColumn = win.right;
    // The highest track offset, not the number of cells: a window from row 5 to row 20 has n 11
    // and its track on rows 7 to 18.
    const int n = win.bottom - win.top - 4;
    // A list of one entry (with a page of none) has no span to divide by.
    const double span = count > 1 ? static_cast<double>(count - 1) : 1.0;
    const int size = Round((pageSize - 1) / span * n);
    int first = Round((position - 1) / span * n);
    // On the last page both roundings can go up and push the thumb past the track. With n 11, a
    // page of 14, 23 entries and position 10, size is 7 and first 5, which would end at 12; this
    // makes first 4.
    if (static_cast<std::int64_t>(position) + pageSize - 1 == count) first = n - size;
    win.thumbFirst = static_cast<std::uint8_t>(first);
    win.thumbLast = static_cast<std::uint8_t>(first + size);
    PointerHidden hidden(platform_.mouse);
    TextPage& page = platform_.page;
    const std::uint8_t inverted = MakeAttr(win.frameBg, win.frameFg);
    const std::uint8_t track = MakeAttr(win.frameFg, win.frameBg);
    page.Set(win.barColumn, win.top + 1, 0x1E, inverted);
    page.Set(win.barColumn, win.bottom - 1, 0x1F, inverted);
    for (int i = 0; i <= n; ++i)
        page.Set(win.barColumn, win.top + 2 + i, (i >= first && i <= first + size) ? 0xB2 : 0xB0, track);
}

void Windows::EraseScrollBar(TextWindow& win) {
    const int column = colors_.RightToLeft ? win.left : win.right;
    const std::uint8_t a = MakeAttr(win.frameFg, win.frameBg);
    const std::uint8_t side = FrameChars::ForStyle(win.frameStyle).side;
    PointerHidden hidden(platform_.mouse);
    for (int row = win.top + 1; row <= win.bottom - 1; ++row) platform_.page.Set(column, row, side, a);
}

// Chooses a colour that stands out on the window's background, and the second table steps in when
// the first choice equals the text colour. Yellow text (14) on background 1 gets 15. Without
// colours only the intensity bit can make the difference.
std::uint8_t Windows::HighlightColor(const TextWindow& win) const {
    if (colors_.BlackAndWhite || colors_.MonochromeDisplay) return static_cast<std::uint8_t>(win.textFg | 8);
    static constexpr std::uint8_t kFirst[8] = {14, 14, 15, 13, 10, 14, 11, 10};
    static constexpr std::uint8_t kSecond[8] = {15, 15, 14, 15, 11, 11, 15, 11};
    const int bg = win.textBg & 7;
    return kFirst[bg] != win.textFg ? kFirst[bg] : kSecond[bg];
}

// ---- direct drawing ----

void Windows::WriteAt(int col, int row, std::string_view text, std::uint8_t attr) {
    if (text.empty()) return;
    OutputWindow ref = output_;
    // A final NUL is a signal and not text: it makes col and row count from the screen's corner
    // instead of the output window's.
    if (text.back() == '\0') {
        text.remove_suffix(1);
        ref = OutputWindow{1, 1, 80, 25};
    }
    // Cuts the text at the right edge only. In an output window from 11 to 50, column 35 is screen
    // column 45 and leaves 6 cells. The row is not checked against the window.
    const int count = std::min(static_cast<int>(text.size()), ref.right - ref.left - col + 2);
    if (count < 1) return;
    PointerHidden hidden(platform_.mouse);
    for (int i = 0; i < count; ++i)
        platform_.page.Set(ref.left - 1 + col + i, ref.top - 1 + row, static_cast<std::uint8_t>(text[i]), attr);
}

void Windows::FillWindowArea(std::uint8_t fg, std::uint8_t bg) {
    // The remainder keeps the background to three bits, so a bright background number cannot
    // switch on blinking.
    std::uint8_t a = static_cast<std::uint8_t>((bg % 8) * 16 + fg);
    if (a == 0) a = 7;
    for (int row = output_.top; row <= output_.bottom; ++row)
        for (int c = output_.left; c <= output_.right; ++c) platform_.page.Set(c, row, ' ', a);
}

void Windows::PlaceCursor(int col, int row) {
    platform_.page.cursorColumn = col;
    platform_.page.cursorRow = row;
}

// The cursor is saved relative to the output window, and RestoreScreen adds the saved left and top
// again. Column 15 in a window starting at 11 is kept as 5 and comes back as 11 + 5 - 1.
void Windows::SaveScreen(ScreenSave& save) {
    PointerHidden hidden(platform_.mouse);
    save.cursorX = static_cast<std::uint8_t>(WhereX());
    save.cursorY = static_cast<std::uint8_t>(WhereY());
    save.left = static_cast<std::uint8_t>(output_.left);
    save.right = static_cast<std::uint8_t>(output_.right);
    save.top = static_cast<std::uint8_t>(output_.top);
    save.bottom = static_cast<std::uint8_t>(output_.bottom);
    save.attr = colors_.TextAttr;
    save.page = platform_.page.Bytes();
}

void Windows::RestoreScreen(const ScreenSave& save) {
    PointerHidden hidden(platform_.mouse);
    output_ = OutputWindow{save.left, save.top, save.right, save.bottom};
    PlaceCursor(save.left + save.cursorX - 1, save.top + save.cursorY - 1);
    colors_.TextAttr = save.attr;
    platform_.page.Bytes() = save.page;
    // Comes after the page copy, because the saved page holds the time of the opening.
    ShowClock();
}

// Only characters are written, so the clock takes the colours already on its row. A column of 0
// leaves the date or the time out.
void Windows::ShowClock() {
    if (!ClockOn) return;
    calendar_.ReadNow();
    auto put = [&](int column, const Text& text) {
        if (column == 0) return;
        for (std::size_t i = 0; i < text.Length(); ++i)
            platform_.page.SetChar(column + 1 + static_cast<int>(i), ClockRow, text.Byte(i));
    };
    Text date(" ");
    date.Append(calendar_.DateText(calendar_.Now)).Append(' ');
    Text time(" ");
    time.Append(ClockText(calendar_.Now)).Append(' ');
    put(DateColumn, date);
    put(TimeColumn, time);
}

// ---- cursor-based output ----

void Windows::SetOutputWindow(int left, int top, int right, int bottom) {
    output_ = OutputWindow{left, top, right, bottom};
    PlaceCursor(left, top);
}

int Windows::WhereX() const { return platform_.page.cursorColumn - output_.left + 1; }
int Windows::WhereY() const { return platform_.page.cursorRow - output_.top + 1; }

void Windows::GotoXY(int x, int y) {
    // A position outside the output window is ignored, as a console's cursor move is.
    if (x < 1 || y < 1 || x > output_.Width() || y > output_.Height()) return;
    PlaceCursor(output_.left + x - 1, output_.top + y - 1);
}

void Windows::ScrollUp() {
    TextPage& page = platform_.page;
    // Works from the top down, so each row is copied before it is overwritten itself.
    for (int row = output_.top; row < output_.bottom; ++row)
        for (int c = output_.left; c <= output_.right; ++c)
            page.Set(c, row, page.Char(c, row + 1), page.Attr(c, row + 1));
    for (int c = output_.left; c <= output_.right; ++c) page.Set(c, output_.bottom, ' ', colors_.TextAttr);
}

void Windows::NextLine() {
    int y = std::max(1, WhereY()) + 1;
    if (y > output_.Height()) {
        ScrollUp();
        y = output_.Height();
    }
    PlaceCursor(output_.left, output_.top + y - 1);
}

// Wraps as soon as the last column is filled, not with the next character. A character in the
// lower right cell therefore scrolls the window at once; WriteAt can fill that cell without
// scrolling.
void Windows::PutChar(std::uint8_t ch) {
    int x = WhereX(), y = WhereY();
    // A cursor left outside the window (a hidden cursor) starts a fresh line inside it.
    if (y < 1) y = 1;
    if (x < 1) x = 1;
    if (x > output_.Width()) {
        PlaceCursor(output_.left, output_.top + std::min(y, output_.Height()) - 1);
        NextLine();
        x = 1;
        y = WhereY();
    }
    if (y > output_.Height()) {
        ScrollUp();
        y = output_.Height();
    }
    platform_.page.Set(output_.left + x - 1, output_.top + y - 1, ch, colors_.TextAttr);
    if (x + 1 > output_.Width()) {
        PlaceCursor(output_.left, output_.top + y - 1);
        NextLine();
    } else {
        PlaceCursor(output_.left + x, output_.top + y - 1);
    }
}

void Windows::Write(std::string_view text) {
    PointerHidden hidden(platform_.mouse);
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == '\r') {
            PlaceCursor(output_.left, platform_.page.cursorRow);
        } else if (b == '\n') {
            // NextLine goes to the left edge as well, so a LF alone is a full line end, and CR
            // followed by LF still gives just one.
            NextLine();
        } else {
            PutChar(b);
        }
    }
}

void Windows::LineEnd() {
    PlaceCursor(output_.left, platform_.page.cursorRow);
    NextLine();
}

void Windows::ClearToLineEnd() {
    const int row = platform_.page.cursorRow;
    // A cursor left of the window starts the clearing at the window's edge, so cells outside are
    // not touched. The cursor itself does not move.
    for (int c = std::max(platform_.page.cursorColumn, output_.left); c <= output_.right; ++c)
        platform_.page.Set(c, row, ' ', colors_.TextAttr);
}

}  // namespace qm
