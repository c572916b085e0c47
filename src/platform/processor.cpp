#include "platform/processor.h"

#if defined(__x86_64__)
// The C library's header of what the processor has is written in C: clang's C++ lacks _Bool.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier): the name the header uses
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace qm {

ProcessorFeatures ReadProcessorFeatures() {
    ProcessorFeatures features;
#if defined(__x86_64__)
    features.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    features.bmi1 = CPU_FEATURE_ACTIVE(BMI1);
#endif
    return features;
}

}  // namespace qm
