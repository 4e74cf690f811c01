#pragma once

#include <random>
#include <vector>

namespace morvtest
{
// A stereo signal as two plain vectors, for effects that take left and right pointers.
struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (size_t n = 0, float value = 0.0f) : left (n, value), right (n, value) {}
    size_t size() const { return left.size(); }
};

// Uniform noise in [-amplitude, amplitude], the same for a given seed.
inline Stereo noise (size_t n, float amplitude, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = dist (gen);
        s.right[i] = dist (gen);
    }
    return s;
}
}
