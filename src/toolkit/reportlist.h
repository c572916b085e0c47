#pragma once
// The list window object: a framed window of text lines (items), each with a colour code
// and a reference to the caller's data, browsed with a bar or by pages, sorted and
// searched through methods that each kind of list supplies. The user chooser and the
// recipients screen are the kinds the program has.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/hotkeybar.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

// Init's option bits.
namespace listopt {
inline constexpr std::uint16_t CursorBar = 0x0001;    // a bar marks the current item
inline constexpr std::uint16_t PlainBar = 0x0002;     // the bar row keeps the item's colour
inline constexpr std::uint16_t FullWidth = 0x0004;    // the interior is 78 columns wide
inline constexpr std::uint16_t KeepSize = 0x0008;     // rows and top stay with fewer items
inline constexpr std::uint16_t SearchFirst = 0x2000;  // Run starts with Search(true)
}  // namespace listopt

// Colour codes of an item.
namespace itemcolor {
inline constexpr std::uint8_t Blue = 0x01;
inline constexpr std::uint8_t Inverse = 0x02;
inline constexpr std::uint8_t Mark = 0x04;
inline constexpr std::uint8_t Highlight = 0x08;
inline constexpr std::uint8_t OwnForeground = 0x10;  // the low four bits are the foreground
inline constexpr std::uint8_t Blink = 0x80;
}  // namespace itemcolor

struct ListItem {
    ShortText text;
    std::uint8_t colour = 0;
    void* data = nullptr;  // the caller's record, never freed by the list
};

class ReportList {
public:
    explicit ReportList(const ScreenToolkit& ui);
    virtual ~ReportList();
    ReportList(const ReportList&) = delete;
    ReportList& operator=(const ReportList&) = delete;

    // The constructor of the description: false (nothing to use) when the hot-key list
    // could not be pushed for lack of memory.
    bool Init(std::uint8_t rows, std::uint8_t left, std::uint8_t top, TextWindow& window, std::string_view title,
              std::uint16_t options);
    // Puts the previous hot-key list back and frees the items; the destructor does it too.
    void Done();

    void Clear();
    bool Add(std::string_view text, std::uint8_t colour, void* data);
    virtual bool Insert(int n, std::string_view text, std::uint8_t colour, void* data);
    bool Replace(int n, std::string_view text, std::uint8_t colour, void* data);
    bool Delete(int n);
    ListItem* ItemAt(int n);
    void* CurrentData();
    int Count() const { return static_cast<int>(items_.size()); }
    int CursorRow() const { return current - topItem + 1; }
    void Draw();
    bool Sort();
    bool Search(bool fromStart);
    int Run();

    // The kind's methods; the base loads nothing, does nothing, keeps the order and
    // matches nothing.
    virtual bool Load() { return true; }
    virtual void ShowKeys();
    virtual void HandleKey() {}
    virtual bool Compare(void* dataA, void* dataB);
    virtual bool Matches(void* data);

    bool HasOption(std::uint16_t option) const { return (options & option) != 0; }
    // The sort message of a language letter, in its code page.
    static ShortText SortMessage(char languageCode);

    ShortText title;
    ShortText heading;
    bool finished = false;
    bool keyPending = false;
    TextWindow* window = nullptr;
    std::uint8_t rows = 0;
    std::uint8_t maxRows = 0;
    std::uint8_t left = 0, top = 0;
    std::uint16_t options = 0;
    std::uint8_t width = 0;
    std::int16_t current = 0;
    std::int16_t topItem = 1;
    ShortText sortText;

protected:
    // The list's own key handling, also used by Search for Down and Up.
    void ApplyKey(bool extended, std::uint8_t key);
    std::uint8_t ItemAttribute(const ListItem& item, bool barRow) const;
    void OpenListWindow();
    // The screen row of item row 1.
    int FirstItemRow() const;

    const ScreenToolkit& ui_;

private:
    std::unique_ptr<ListItem> NewItem(std::string_view text, std::uint8_t colour, void* data);

    std::vector<std::unique_ptr<ListItem>> items_;
    std::unique_ptr<HotKeyList> previousKeys_;
    bool initialised_ = false;
};

// A text of glyphs in the bytes of a code page (437, 852, 862 or 866); a glyph the
// code page lacks becomes '?'.
ShortText CodePageText(int codePage, std::u32string_view glyphs);

}  // namespace qm
