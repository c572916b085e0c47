#pragma once
// The hot-key bar on screen row 25: drawn from a text whose bytes 01h, 02h and 03h switch
// colours (a last byte 00h waits for a key), and kept, when a module wants, as a list of
// items so that the previous bar comes back afterwards.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "files/sharedstate.h"
#include "platform/platform.h"
#include "toolkit/colors.h"
#include "toolkit/input.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

struct HotKeyItem {
    ShortText text;
    std::uint8_t key = 0;
    bool extended = false;
    bool clickable = false;
    std::uint8_t firstColumn = 0, lastColumn = 0;  // of the visible text, set by the layout
    std::unique_ptr<HotKeyItem> next;
};

struct HotKeyList {
    std::unique_ptr<HotKeyItem> first;
};

// Screen row 25, characters and attributes.
using BottomLine = std::array<std::uint8_t, 160>;

class HotKeyBar {
public:
    HotKeyBar(Platform& platform, SharedState& shared, Colors& colors, Windows& windows, Input& input);

    void ShowHotKeys(std::string_view text);
    void SaveBottomLine(BottomLine& buffer) const;
    void RestoreBottomLine(const BottomLine& buffer);

    // Built innermost first, as nested calls, so that one failure frees everything.
    std::unique_ptr<HotKeyItem> NewHotKeyItem(std::string_view text, std::uint8_t key, bool extended,
                                              bool clickable, std::unique_ptr<HotKeyItem> next);
    std::unique_ptr<HotKeyList> NewHotKeyList(std::unique_ptr<HotKeyItem> firstItem);
    void AppendHotKeyItem(std::unique_ptr<HotKeyItem> item, HotKeyList& list);
    Text HotKeyListText(const HotKeyList& list) const;
    void ShowHotKeyList(const HotKeyList& list);
    void LayOut(HotKeyList& list);

    // saved receives the current list; false (and nothing changed) when memory runs out.
    bool PushHotKeyList(std::unique_ptr<HotKeyList>& saved);
    void PopHotKeyList(std::unique_ptr<HotKeyList> previous);
    void RedrawHotKeys();

    HotKeyList* CurrentHotKeyList() { return current_.get(); }
    // For the button rows, which take the current list away while they run.
    std::unique_ptr<HotKeyList> TakeCurrentHotKeyList() { return std::move(current_); }
    void SetCurrentHotKeyList(std::unique_ptr<HotKeyList> list) { current_ = std::move(list); }

private:
    void FillBar(int fromColumn);

    Platform& platform_;
    SharedState& shared_;
    Colors& colors_;
    Windows& windows_;
    Input& input_;
    std::unique_ptr<HotKeyList> current_;
};

}  // namespace qm
