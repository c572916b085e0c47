#include "platform/largeblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qm {
namespace {

constexpr std::size_t kHugePage = 2u << 20;
// From this size on a block is given huge pages: one fault and 2 MB to clear cost less
// than a fault for each of 128 pages of 4 KB (a fault costs some microseconds, far more
// in a virtual machine).
constexpr std::size_t kHugeFrom = 512u << 10;

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t RoundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Huge pages only where the block spans them; elsewhere the advice does nothing.
void AdviseHugePages(std::uint8_t* data, std::size_t size) {
    if (size >= kHugePage) ::madvise(data, size, MADV_HUGEPAGE);
}

// A fresh mapping of `size` bytes; one of huge pages starts on a huge-page boundary so
// that they can be huge pages.
std::uint8_t* MapFresh(std::size_t size) {
    const std::size_t slack = size >= kHugePage ? kHugePage : 0;
    void* mapped = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(mapped);
    if (slack == 0) return start;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    auto* aligned = reinterpret_cast<std::uint8_t*>(RoundUp(address, kHugePage));
    const auto head = static_cast<std::size_t>(aligned - start);
    if (head > 0) ::munmap(start, head);
    if (slack - head > 0) ::munmap(aligned + size, slack - head);
    return aligned;
}

}  // namespace

LargeBlock::~LargeBlock() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

bool LargeBlock::Resize(std::size_t bytes) {
    if (bytes == 0) {
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
        return true;
    }
    // A block that grows to huge pages grows by whole ones: the last would otherwise be
    // filled 4 KB at a time. A shrink gives back every page beyond the bytes kept.
    const bool hugeGrowth = bytes > size_ && bytes >= kHugeFrom;
    const std::size_t size = RoundUp(bytes, hugeGrowth ? kHugePage : PageSize());
    if (size == size_) return true;
    std::uint8_t* moved = nullptr;
    if (data_ == nullptr) {
        moved = MapFresh(size);
    } else {
        void* remapped = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
        if (remapped != MAP_FAILED) moved = static_cast<std::uint8_t*>(remapped);
    }
    if (moved == nullptr) return false;
    data_ = moved;
    size_ = size;
    AdviseHugePages(data_, size_);
    return true;
}

}  // namespace qm
