#pragma once
// The 80 x 25 text page: a character byte and an attribute byte per cell, 160 bytes a
// row, the hardware cursor and its shape. It is plain memory; a Display presents it.
#include <array>
#include <cstdint>
#include <string>

namespace qm {

class TextPage {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    static constexpr int kBytes = kColumns * kRows * 2;

    TextPage() { Clear(); }

    void Clear(std::uint8_t attr = 0x07) {
        for (int i = 0; i < kBytes; i += 2) {
            bytes_[i] = ' ';
            bytes_[i + 1] = attr;
        }
    }

    // Cells are addressed 1-based (column 1..80, row 1..25); cells outside are ignored.
    static bool Inside(int column, int row) { return column >= 1 && column <= kColumns && row >= 1 && row <= kRows; }
    static int Offset(int column, int row) { return 160 * (row - 1) + 2 * (column - 1); }

    std::uint8_t Char(int column, int row) const { return Inside(column, row) ? bytes_[Offset(column, row)] : 0; }
    std::uint8_t Attr(int column, int row) const { return Inside(column, row) ? bytes_[Offset(column, row) + 1] : 0; }
    void Set(int column, int row, std::uint8_t ch, std::uint8_t attr) {
        if (!Inside(column, row)) return;
        bytes_[Offset(column, row)] = ch;
        bytes_[Offset(column, row) + 1] = attr;
    }
    void SetChar(int column, int row, std::uint8_t ch) {
        if (Inside(column, row)) bytes_[Offset(column, row)] = ch;
    }
    void SetAttr(int column, int row, std::uint8_t attr) {
        if (Inside(column, row)) bytes_[Offset(column, row) + 1] = attr;
    }

    // The characters of a row (1-based columns first..last) as a string of code page bytes.
    std::string RowText(int row, int first = 1, int last = kColumns) const {
        std::string s;
        for (int c = first; c <= last; ++c) s.push_back(static_cast<char>(Char(c, row)));
        return s;
    }

    std::array<std::uint8_t, kBytes>& Bytes() { return bytes_; }
    const std::array<std::uint8_t, kBytes>& Bytes() const { return bytes_; }

    // The hardware cursor: 1-based cell; a cell outside the page (81, 25) hides it.
    int cursorColumn = 1;
    int cursorRow = 1;
    // Cursor shape as scan lines; start line 20h is the BIOS's invisible shape.
    std::uint8_t cursorStart = 6;
    std::uint8_t cursorEnd = 7;

    bool CursorVisible() const { return Inside(cursorColumn, cursorRow) && (cursorStart & 0x20) == 0; }

private:
    std::array<std::uint8_t, kBytes> bytes_{};
};

// Shows the text page to the user. The program presents the page before every wait for
// input and at every animation step.
class Display {
public:
    virtual ~Display() = default;
    virtual void Present(const TextPage& page) = 0;
};

}  // namespace qm
