#pragma once
// What this processor runs beyond the instruction set the program is built for.
namespace qm {

struct ProcessorFeatures {
    bool avx2 = false;
    bool bmi1 = false;
};

// As the C library found them when the program started: asking the processor again
// traps in a virtual machine.
ProcessorFeatures ReadProcessorFeatures();

}  // namespace qm
