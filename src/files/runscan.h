#pragma once
// The scans of the line packing, sixteen bytes at a time on the vector unit where there
// is one: where the plain stretch of a line ends, the byte that the packing codes.
#include <cstddef>
#include <cstdint>

namespace qm {

// The first position from `from` on, before `size`, where a run of four equal bytes
// starts or FFh stands; `size` when there is none.
std::size_t NextCodedByte(const std::uint8_t* in, std::size_t from, std::size_t size);
// The same from 0 on, stopping at a line feed as well; the bytes before that position are
// copied to out[0 ...], which needs room for them and 16 bytes more.
std::size_t CopyPlainUpToLineFeed(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

}  // namespace qm
