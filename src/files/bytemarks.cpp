#include "files/bytemarks.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/processor.h"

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
// start. Reads p[0, 19).
Marks16 RunMarks(const std::uint8_t* p, Bytes16 here) {
    return (here == Load16(p + 1)) & (here == Load16(p + 2)) & (here == Load16(p + 3));
}

// Bit k set where byte k is marked.
unsigned BitsOf(Marks16 marks) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(marks)));
#else
    unsigned bits = 0;
    for (unsigned k = 0; k < 16; ++k) bits |= marks[k] != 0 ? 1u << k : 0u;
    return bits;
#endif
}

// Writes where each line after a line feed of `bits` begins (the LF's place + 1, from
// `at` for bit 0) to out; gives how many there are. Most words of a log hold one LF or
// none: the first two are written without a branch (out needs room for two beyond).
[[gnu::always_inline]] inline std::size_t LineStartsOf(std::uint64_t bits, std::uint32_t at, std::uint32_t* out) {
    std::size_t count = 0;
    for (int k = 0; k < 2; ++k) {
        out[count] = at + static_cast<std::uint32_t>(std::countr_zero(bits));
        count += bits != 0;
        bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1) out[count++] = at + static_cast<std::uint32_t>(std::countr_zero(bits));
    return count;
}

// The marks of a word whose first `bytes` are data.
[[gnu::always_inline]] inline std::uint64_t OfTheData(std::uint64_t marks, std::size_t bytes) {
    return bytes >= 64 ? marks : marks & ((std::uint64_t{1} << bytes) - 1);
}

// Where runs of four start among the 64 bytes from p on, from `equal` (bit i: byte i
// equals byte i + 1): three such in a row. The two bits beyond the word come from p[64, 67).
[[gnu::always_inline]] inline std::uint64_t RunsOf(std::uint64_t equal, const std::uint8_t* p) {
    const std::uint64_t beyond = static_cast<std::uint64_t>(p[64] == p[65]) | static_cast<std::uint64_t>(p[65] == p[66]) << 1;
    return equal & (equal >> 1 | beyond << 63) & (equal >> 2 | beyond << 62);
}

// The lines of one word: its line starts written, its runs marked.
[[gnu::always_inline]] inline std::size_t WordLines(std::uint64_t feeds, std::uint64_t equal, const std::uint8_t* p,
                                                    std::size_t bytes, std::uint32_t at, std::uint32_t* lineStarts,
                                                    std::uint64_t& runs) {
    runs = RunsOf(equal, p);
    return LineStartsOf(OfTheData(feeds, bytes), at, lineStarts);
}

}  // namespace

std::size_t MarkLinesPortable(const std::uint8_t* in, std::size_t bytes, std::uint32_t at, std::uint32_t* lineStarts,
                              std::uint64_t* runs) {
    std::size_t count = 0;
    for (std::size_t w = 0; 64 * w < bytes; ++w) {
        const std::uint8_t* p = in + 64 * w;
        std::uint64_t feeds = 0, equal = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const Bytes16 here = Load16(p + 16 * k);
            feeds |= static_cast<std::uint64_t>(BitsOf(here == '\n')) << (16 * k);
            equal |= static_cast<std::uint64_t>(BitsOf(here == Load16(p + 16 * k + 1))) << (16 * k);
        }
        count += WordLines(feeds, equal, p, bytes - 64 * w, static_cast<std::uint32_t>(at + 64 * w + 1), lineStarts + count, runs[w]);
    }
    return count;
}

namespace {

#if defined(__x86_64__)
[[gnu::always_inline]] __attribute__((target("avx2"))) inline std::uint64_t Bits32(__m256i marks) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(marks));
}

// The same 32 bytes at a time, where the processor has AVX2 (and the bit instructions).
__attribute__((target("avx2,bmi"))) std::size_t MarkLinesAvx2(const std::uint8_t* in, std::size_t bytes, std::uint32_t at,
                                                              std::uint32_t* lineStarts, std::uint64_t* runs) {
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    std::size_t count = 0;
    for (std::size_t w = 0; 64 * w < bytes; ++w) {
        const std::uint8_t* p = in + 64 * w;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i lowNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i highNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
        const std::uint64_t feeds = Bits32(_mm256_cmpeq_epi8(low, lineFeed)) | Bits32(_mm256_cmpeq_epi8(high, lineFeed)) << 32;
        const std::uint64_t equal = Bits32(_mm256_cmpeq_epi8(low, lowNext)) | Bits32(_mm256_cmpeq_epi8(high, highNext)) << 32;
        count += WordLines(feeds, equal, p, bytes - 64 * w, static_cast<std::uint32_t>(at + 64 * w + 1), lineStarts + count, runs[w]);
    }
    return count;
}

#endif

}  // namespace

std::span<const LineMarker> LineMarkers() {
    static const std::vector<LineMarker> markers = [] {
        std::vector<LineMarker> found;
#if defined(__x86_64__)
        const ProcessorFeatures processor = ReadProcessorFeatures();
        if (processor.avx2 && processor.bmi1) found.push_back({"AVX2", MarkLinesAvx2});
#endif
        found.push_back({"portable", MarkLinesPortable});
        return found;
    }();
    return markers;
}

std::size_t NextCodedByte(const std::uint8_t* in, std::size_t from, std::size_t size) {
    // Runs of two or three are written as they are, so they do not stop the search; a run
    // of four is always found at its first character, because the window before it would
    // otherwise have held four equal characters already.
    std::size_t j = from;
    for (; j + 19 <= size; j += 16) {
        const Bytes16 here = Load16(in + j);
        const unsigned bits = BitsOf(RunMarks(in + j, here) | (here == kRunMark));
        if (bits != 0) return j + static_cast<unsigned>(std::countr_zero(bits));
    }
    for (; j < size; ++j) {
        const std::uint8_t c = in[j];
        if (c == kRunMark || (j + 3 < size && c == in[j + 1] && c == in[j + 2] && c == in[j + 3])) break;
    }
    return j;
}

std::size_t MarkLines(const std::uint8_t* in, std::size_t bytes, std::uint32_t at, std::uint32_t* lineStarts,
                      std::uint64_t* runs) {
    static MarkLinesFunction* const fastest = LineMarkers().front().mark;
    return fastest(in, bytes, at, lineStarts, runs);
}

}  // namespace qm
