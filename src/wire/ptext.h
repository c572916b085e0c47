#pragma once
// Length-prefixed texts: a length byte, then the characters. Every text of the program
// has a capacity of at most 255 characters; storing a longer text cuts it, never rejects
// it. The bytes behind the length are kept as they are, so a text field of a record
// travels unchanged when only its length is rewritten.
#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qm {

template <std::size_t Capacity>
class PText {
    static_assert(Capacity >= 1 && Capacity <= 255, "a text holds 1 to 255 characters");

public:
    static constexpr std::size_t kCapacity = Capacity;

    constexpr PText() = default;
    constexpr PText(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely
    constexpr PText(const char* s) : PText(std::string_view(s)) {}  // NOLINT
    template <std::size_t Other>
    constexpr PText(const PText<Other>& other) { Assign(other.View()); }  // NOLINT

    // A text taken from a record field: the length byte as stored (cut to the capacity).
    static PText FromBytes(const std::uint8_t* field) {
        PText t;
        std::memcpy(t.bytes_.data(), field, Capacity + 1);
        if (t.bytes_[0] > Capacity) t.bytes_[0] = Capacity;
        return t;
    }

    constexpr void Assign(std::string_view s) {
        std::size_t n = std::min(s.size(), Capacity);
        for (std::size_t i = 0; i < n; ++i) bytes_[i + 1] = static_cast<std::uint8_t>(s[i]);
        bytes_[0] = static_cast<std::uint8_t>(n);
    }

    constexpr std::size_t Length() const { return bytes_[0]; }
    constexpr bool Empty() const { return bytes_[0] == 0; }
    // Shortens (never lengthens) the text; the characters behind stay in place.
    constexpr void SetLength(std::size_t n) { bytes_[0] = static_cast<std::uint8_t>(std::min(n, Length())); }
    constexpr void Clear() { bytes_[0] = 0; }

    // 0-based access to the characters; the text's own positions are 1-based in the
    // documentation of the program, and callers convert.
    constexpr char operator[](std::size_t i) const { return static_cast<char>(bytes_[i + 1]); }
    constexpr std::uint8_t Byte(std::size_t i) const { return bytes_[i + 1]; }
    constexpr void SetByte(std::size_t i, std::uint8_t b) { bytes_[i + 1] = b; }
    constexpr char Last() const { return Empty() ? '\0' : (*this)[Length() - 1]; }

    operator std::string_view() const { return View(); }  // NOLINT: a text reads as its characters
    std::string_view View() const {
        return {reinterpret_cast<const char*>(bytes_.data() + 1), Length()};
    }
    std::string Str() const { return std::string(View()); }

    // Appends what fits; the rest is cut.
    constexpr PText& Append(std::string_view s) {
        std::size_t room = Capacity - Length();
        std::size_t n = std::min(room, s.size());
        for (std::size_t i = 0; i < n; ++i) bytes_[Length() + 1 + i] = static_cast<std::uint8_t>(s[i]);
        bytes_[0] = static_cast<std::uint8_t>(Length() + n);
        return *this;
    }
    constexpr PText& Append(char c) { return Append(std::string_view(&c, 1)); }
    template <std::size_t Other>
    constexpr PText& Append(const PText<Other>& other) { return Append(other.View()); }
    PText& operator+=(std::string_view s) { return Append(s); }
    PText& operator+=(char c) { return Append(c); }
    template <std::size_t Other>
    PText& operator+=(const PText<Other>& other) { return Append(other.View()); }

    // Deletes count characters from the 0-based index on.
    constexpr void Erase(std::size_t index, std::size_t count = 1) {
        if (index >= Length()) return;
        count = std::min(count, Length() - index);
        const std::size_t length = Length();
        for (std::size_t to = index + 1, from = index + 1 + count; from <= length && from <= Capacity; ++to, ++from)
            bytes_[to] = bytes_[from];
        bytes_[0] = static_cast<std::uint8_t>(length - count);
    }
    // Inserts a character before the 0-based index; a full text drops its last character.
    constexpr void Insert(std::size_t index, char c) {
        index = std::min(index, Length());
        std::size_t n = std::min(Length() + 1, Capacity);
        for (std::size_t i = n - 1; i > index; --i) bytes_[i + 1] = bytes_[i];
        if (index < n) bytes_[index + 1] = static_cast<std::uint8_t>(c);
        bytes_[0] = static_cast<std::uint8_t>(n);
    }

    // The record form: the length byte and all Capacity character bytes.
    const std::array<std::uint8_t, Capacity + 1>& Bytes() const { return bytes_; }

    // Texts compare byte by byte by unsigned code; a prefix sorts first.
    template <std::size_t Other>
    friend constexpr std::strong_ordering operator<=>(const PText& a, const PText<Other>& b) {
        return CompareBytes(a.View(), b.View());
    }
    friend constexpr std::strong_ordering operator<=>(const PText& a, std::string_view b) {
        return CompareBytes(a.View(), b);
    }
    template <std::size_t Other>
    friend constexpr bool operator==(const PText& a, const PText<Other>& b) { return a.View() == b.View(); }
    friend constexpr bool operator==(const PText& a, std::string_view b) { return a.View() == b; }

private:
    static constexpr std::strong_ordering CompareBytes(std::string_view a, std::string_view b) {
        std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto x = static_cast<unsigned char>(a[i]);
            auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x <=> y;
        }
        return a.size() <=> b.size();
    }

    std::array<std::uint8_t, Capacity + 1> bytes_{};
};

template <std::size_t A, std::size_t B>
PText<255> operator+(const PText<A>& a, const PText<B>& b) {
    PText<255> r(a);
    r.Append(b);
    return r;
}
template <std::size_t A>
PText<255> operator+(const PText<A>& a, std::string_view b) {
    PText<255> r(a);
    r.Append(b);
    return r;
}
template <std::size_t B>
PText<255> operator+(std::string_view a, const PText<B>& b) {
    PText<255> r(a);
    r.Append(b);
    return r;
}

// The capacities that the whole program shares.
using Text = PText<255>;
using PathText = PText<79>;
using DirText = PText<67>;
using NameText = PText<8>;
using ExtText = PText<4>;
using FileNameText = PText<12>;
using ShortText = PText<80>;

}  // namespace qm
