#pragma once
// CHOICE: a short list of texts in a framed, titled window, one of them picked with a
// moving bar. The caller fills a PickList, runs it and reads the chosen position back;
// CancelFlag tells whether the user left with Esc.
#include <array>
#include <cstdint>
#include <string_view>

#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "files/textutils.h"
#include "toolkit/input.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

struct PickList {
    static constexpr std::size_t kMaxItems = 21;
    std::array<ShortText, kMaxItems> items{};  // item k at index k - 1
    std::uint8_t count = 0;
    std::uint8_t current = 1;  // the bar: the start on entry, the choice on return
    std::uint8_t spacing = 1;  // screen rows from one item to the next
    ShortText title;
    std::uint8_t column = 1, row = 1;  // the window's top-left corner
    CharSet keys;                      // plain keys that choose the item under the bar
};

class Choice {
public:
    Choice(SharedState& shared, Windows& windows, Input& input, StartupTrace& trace)
        : shared_(shared), windows_(windows), input_(input), trace_(trace) {}

    void Startup();

    static void InitPickList(std::uint8_t count, std::uint8_t current, std::uint8_t spacing, std::string_view title,
                             std::uint8_t column, std::uint8_t row, const CharSet& keys, PickList& list);
    // Runs the list in the shared list window.
    void ChoosePick(PickList& list) { RunPickList(windows_.ListWindow, list); }
    void RunPickList(TextWindow& win, PickList& list);

private:
    SharedState& shared_;
    Windows& windows_;
    Input& input_;
    StartupTrace& trace_;
};

}  // namespace qm
