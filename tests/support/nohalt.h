#pragma once
#include <gtest/gtest.h>

#include "files/drivetable.h"

namespace qm::testing {

// For modules whose tests never run out of memory.
inline MemoryHalt NoHalt() {
    return [] { ADD_FAILURE() << "the program halted for lack of memory"; };
}

}  // namespace qm::testing
