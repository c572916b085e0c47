#pragma once
// The program's heap allocations that may fail (a job node, a window's save area, an
// option list) ask this seam first; a test makes the Nth request fail.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace qm {

class Allocator {
public:
    virtual ~Allocator() = default;
    // True when a block of this many bytes may be had.
    virtual bool Grant(std::size_t bytes) = 0;
};

// The real allocator grants every request; the heap itself may still run out.
class HeapAllocator final : public Allocator {
public:
    bool Grant(std::size_t) override { return true; }
};

// Makes a T, or gives null when the seam refuses or the heap is exhausted.
template <class T, class... Args>
std::unique_ptr<T> TryMake(Allocator& allocator, Args&&... args) {
    if (!allocator.Grant(sizeof(T))) return nullptr;
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace qm
