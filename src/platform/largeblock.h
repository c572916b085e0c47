#pragma once
// Memory for one large array that grows and shrinks where it lies (the log reader's
// lines). It is a mapping of its own: once it is half a megabyte large it asks for huge
// pages, so filling it costs a few page faults instead of one for every 4 KB, and it is
// resized by remapping, so growing and shrinking copy nothing.
#include <cstddef>
#include <cstdint>

namespace qm {

class LargeBlock {
public:
    LargeBlock() = default;
    ~LargeBlock();
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    std::uint8_t* Data() const { return data_; }
    // The bytes the block holds: what was asked for, rounded up to whole pages (to whole
    // huge pages when it grew to half a megabyte or more).
    std::size_t Size() const { return size_; }
    // Makes the block hold at least `bytes` (0 lets it go), keeping its contents up to the
    // smaller size; false when the memory can't be had, the block then as it was.
    bool Resize(std::size_t bytes);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qm
