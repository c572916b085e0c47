#pragma once
// Finding the bytes that the line packing and the log reader look for (runs of four equal
// bytes, FFh, line feeds), sixteen bytes or more at a time on the vector unit where there is
// one.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

// The first position from `from` on, before `size`, where a run of four equal bytes
// starts or FFh stands (the bytes the packing codes); `size` when there is none.
std::size_t NextCodedByte(const std::uint8_t* in, std::size_t from, std::size_t size);

// The lines of in[0, bytes), 64 bytes a word: writes where each line after a line feed
// begins (`at` + the LF's place + 1) to lineStarts, and gives how many there are; bit i of
// runs[w] says that a run of four equal bytes starts at byte 64w + i. lineStarts needs room
// for eight more than it gets. Reads in[0, bytes rounded up to 64, + 3): the runs of the
// last three bytes of the data, and of what the word holds beyond it, are of those bytes.
std::size_t MarkLines(const std::uint8_t* in, std::size_t bytes, std::uint32_t at, std::uint32_t* lineStarts,
                      std::uint64_t* runs);
std::size_t MarkLinesPortable(const std::uint8_t* in, std::size_t bytes, std::uint32_t at, std::uint32_t* lineStarts,
                              std::uint64_t* runs);

// The ways of marking that this processor can run, the fastest first (MarkLines takes
// it), the portable one last; the tests hold each to the same answer.
using MarkLinesFunction = std::size_t(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t*, std::uint64_t*);
struct LineMarker {
    const char* name;
    MarkLinesFunction* mark;
};
std::span<const LineMarker> LineMarkers();

}  // namespace qm
