#include "files/runscan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {
namespace {

constexpr std::uint8_t kRunMark = 0xFF;

// Sixteen bytes at a time; the compiler gives them to the vector unit (SSE2 on x86-64,
// NEON on ARM) and falls back to plain code elsewhere.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Marks16 = std::int8_t __attribute__((vector_size(16)));  // a compare's result: 0 or -1 a byte

Bytes16 Load16(const std::uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Marks the positions among the sixteen from p on (`here`) where four equal characters
// start or FFh stands, and, when asked, where a line feed stands. Reads p[0, 19).
template <bool kLineFeeds>
Marks16 CodedMarks(const std::uint8_t* p, Bytes16 here) {
    Marks16 marks = ((here == Load16(p + 1)) & (here == Load16(p + 2)) & (here == Load16(p + 3))) | (here == 0xFF);
    if constexpr (kLineFeeds) marks |= here == '\n';
    return marks;
}

// The first marked position, 16 when none is.
unsigned FirstMark(Marks16 marks) {
#if defined(__SSE2__)
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(marks)));
    return bits == 0 ? 16 : static_cast<unsigned>(std::countr_zero(bits));
#else
    unsigned k = 0;
    while (k < 16 && marks[k] == 0) ++k;
    return k;
#endif
}

// The first position from `from` on, before `size`, where a run of four starts or FFh
// stands (or, when asked, a line feed); `size` when there is none. Runs of two or three
// are written as they are, so they do not stop the scan; a run of four is always found
// at its first character, because the window before it would otherwise have held four
// equal characters already. With kCopy the bytes before that position are copied to
// out[from ...], whole sixteens at a time: out needs 16 bytes of room beyond them.
template <bool kLineFeeds, bool kCopy>
std::size_t PlainUpTo(const std::uint8_t* in, std::size_t from, std::size_t size, std::uint8_t* out) {
    std::size_t j = from;
    for (; j + 19 <= size; j += 16) {
        const Bytes16 here = Load16(in + j);
        if constexpr (kCopy) std::memcpy(out + j, &here, sizeof here);
        const unsigned first = FirstMark(CodedMarks<kLineFeeds>(in + j, here));
        if (first < 16) return j + first;
    }
    for (; j < size; ++j) {
        const std::uint8_t c = in[j];
        if (c == kRunMark || (kLineFeeds && c == '\n') ||
            (j + 3 < size && c == in[j + 1] && c == in[j + 2] && c == in[j + 3]))
            break;
        if constexpr (kCopy) out[j] = c;
    }
    return j;
}

}  // namespace

std::size_t NextCodedByte(const std::uint8_t* in, std::size_t from, std::size_t size) {
    return PlainUpTo<false, false>(in, from, size, nullptr);
}

std::size_t CopyPlainUpToLineFeed(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    return PlainUpTo<true, true>(in, 0, size, out);
}

}  // namespace qm
