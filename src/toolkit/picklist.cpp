/*
 * Shows a list of texts in a window with a bar on the current one and waits until a key from the
 * caller's set or Esc closes it. InitPickList has to come first and clears the item texts, so they
 * are filled in between it and RunPickList, which leaves the position reached in list.current.
 */
#include "toolkit/picklist.h"

#include <algorithm>

#include "platform/keycodes.h"
#include "toolkit/colors.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::uint8_t kBlack = 0, kLightGrey = 7;

}  // namespace

void Choice::Startup() {
    trace_.BeginRaw(" *CHOICE   - ");
    trace_.Done();
}

void Choice::InitPickList(std::uint8_t count, std::uint8_t current, std::uint8_t spacing, std::string_view title,
                          std::uint8_t column, std::uint8_t row, const CharSet& keys, PickList& list) {
    list.count = count;
    list.current = current;
    list.spacing = spacing;
    list.title = title;
    list.column = column;
    list.row = row;
    list.keys = keys;
    for (auto& item : list.items) item.Clear();
}

void Choice::RunPickList(TextWindow& win, PickList& list) {
    // A count of 0 still gives one line, so the wrapping below has a valid position.
    const int count = std::clamp<int>(list.count, 1, PickList::kMaxItems);
    std::size_t width = 0;
    for (int k = 0; k < count; ++k) width = std::max(width, list.items[static_cast<std::size_t>(k)].Length());
    for (int k = 0; k < count; ++k) {
        auto& item = list.items[static_cast<std::size_t>(k)];
        item = PadText(item, static_cast<std::uint8_t>(width), true);
    }

    // A window that would leave the screen is moved back onto it.
    int left = list.column, top = list.row;
    // Items sit on every spacing-th row, with the same gap under the last: 3 items at spacing 2
    // use rows 2, 4 and 6, and bottom is top + 8.
    int right = left + static_cast<int>(width) + 1, bottom = top + list.spacing * (count + 1);
    while (right > 80 || bottom > 24) {
        // A right edge beyond 80 lands on column 79: left 70 with width 15 gives right 86, so left
        // becomes 63.
        if (right > 80) left += 79 - right;
        if (bottom > 24) top += 24 - bottom;
        right = left + static_cast<int>(width) + 1;
        bottom = top + list.spacing * (count + 1);
    }
    windows_.SetWindowRect(left, top, right, bottom, win);
    windows_.OpenWindow(win);
    windows_.SetWindowTitle(list.title, win);
    windows_.SelectWindow(win);

    const std::uint8_t textAttr = MakeAttr(win.textFg, win.textBg);
    // A light grey window gets the opposite bar, since black on light grey would not stand out
    // there; the mask leaves out the background's high bit.
    const std::uint8_t barAttr =
        (win.textBg & 7) == kLightGrey ? MakeAttr(kLightGrey, kBlack) : MakeAttr(kBlack, kLightGrey);
    int current = list.current;
    if (current < 1 || current > count) current = 1;

    bool chosen = false, cancelled = false;
    while (!chosen && !cancelled) {
        for (int k = 1; k <= count; ++k)
            windows_.WriteAt(1, list.spacing * k, list.items[static_cast<std::size_t>(k - 1)],
                             k == current ? barAttr : textAttr);
        input_.HideCursor();

        input_.GetKey();
        if (!shared_.LastKeyExtended) shared_.LastKey = UpperAscii(shared_.LastKey);
        if (!shared_.LastKeyExtended && shared_.LastKey == key::Esc) {
            cancelled = true;
            // Esc is reported as Enter, and the position reached is stored all the same.
            shared_.LastKey = key::Enter;
        }
        if (shared_.LastKeyExtended) {
            switch (shared_.LastKey) {
            case key::Up: --current; break;
            case key::Down: ++current; break;
            case key::Home: current = 1; break;
            case key::End: current = count; break;
            default: break;
            }
        }
        if (current < 1) current = count;
        if (current > count) current = 1;
        // Tested after upper-casing, so letters in list.keys must be capitals to match.
        chosen = !shared_.LastKeyExtended && list.keys.test(shared_.LastKey);
    }
    list.current = static_cast<std::uint8_t>(current);
    windows_.CloseWindowShrinking(win);
}

}  // namespace qm
