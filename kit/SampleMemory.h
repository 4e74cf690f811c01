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
}
