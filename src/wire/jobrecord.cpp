/*
 * Adds up the checksummed bytes and keeps the low 16 bits.
 */
#include "wire/jobrecord.h"

namespace qm {

std::uint16_t JobRecord::ComputeChecksum() const {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < kChecksummedBytes; ++k) sum += bytes[k];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

}  // namespace qm
