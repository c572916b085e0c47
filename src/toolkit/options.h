#pragma once
// OPTION: form fields whose value is one of a short list of texts, shown between two
// blinking arrow markers and stepped through with Space, "+", "-", Home, End or a first
// letter. Two kinds of value list: an OptionList built at run time (the field gives the
// chosen position) and a constant OptionTable (the field edits an OptionVar's text).
// The Yes/No texts of the toggles follow the language letter.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "toolkit/input.h"
#include "toolkit/lineinput.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

struct OptionNode {
    ShortText text;
    std::unique_ptr<OptionNode> next;
};

struct OptionList {
    std::uint8_t longest = 0;
    std::unique_ptr<OptionNode> first;
    std::uint8_t count = 0;
};

// Element 0 holds the number of values as decimal text, elements 1.. the values.
using OptionTable = std::array<PText<40>, 6>;

struct OptionVar {
    ShortText text;
    std::uint8_t column = 1, row = 1;  // in the current window
};

class Options {
public:
    Options(const ScreenToolkit& ui, StartupTrace& trace) : ui_(ui), trace_(trace) {}

    // Builds the exit keys and sets the Yes/No texts for LanguageCode.
    void Startup();

    // Lists are built back to front: each new node gets the one made before as next.
    // Out of memory sets IoError 8 and frees next; with IoError already 8 nothing is made.
    std::unique_ptr<OptionNode> NewOptionNode(std::string_view text, std::unique_ptr<OptionNode> next);
    std::unique_ptr<OptionList> NewOptionList(std::unique_ptr<OptionNode> first);
    // The text of node n (1-based); result unchanged when the chain is shorter.
    static void OptionListText(const OptionList& list, std::uint8_t n, ShortText& result);

    std::uint8_t EditListOption(std::uint8_t column, std::uint8_t row, std::uint8_t current, const OptionList& list);
    void EditTextOption(OptionVar& value, const OptionTable& table);
    // The first of the positions 1..5 whose text equals text, else 6.
    static std::uint8_t OptionIndex(std::string_view text, const OptionTable& table);

    // The two-valued Yes/No table of the forms, in the current language.
    OptionTable YesNoTable() const;

    PText<40> YesText = "Yes";
    PText<40> NoText = "No ";
    CodeSet PlainExitKeys;
    CodeSet ExtendedExitKeys;

private:
    struct Field {
        std::uint8_t column, row, width, count, position;
    };
    using ValueAt = std::function<ShortText(std::uint8_t position)>;
    std::uint8_t RunField(Field field, const ValueAt& valueAt, OptionVar* edited);

    const ScreenToolkit& ui_;
    StartupTrace& trace_;
};


}  // namespace qm
