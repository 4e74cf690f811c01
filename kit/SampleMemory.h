#pragma once

#include <cstddef>
#include <memory>

namespace quib
{
// Zeroed storage for decoded audio. Large blocks come straight from the system with
// transparent huge pages requested: a 1 GB kit then faults in a few hundred pages
// instead of a quarter of a million, which on virtual machines costs more than the
// decoding itself. Throws std::bad_alloc when the memory is not there.
std::shared_ptr<float> allocateSampleMemory (size_t numFloats);

// Makes the pages under a range of such storage resident and writable without changing what
// they hold, so another thread can take the cost of first touch off the one filling it. Any
// thread may call it while another writes the same range. Does nothing where the system
// cannot (kernels before 5.14).
void faultInSampleMemory (float* begin, size_t numFloats) noexcept;
}
