#pragma once

#include "kit/SampleData.h"
#include <memory>

namespace morvtest
{
// A decoded sample made in memory: `frames` frames of `value` (an impulse when frames is 1
// followed by zeros up to `length`).
inline std::shared_ptr<quib::SampleData> makeSample (int length, double rate = 48000.0, int channels = 2,
                                                      float firstValue = 1.0f, float restValue = 0.0f)
{
    auto s = std::make_shared<quib::SampleData>();
    s->audio.setSize (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            s->audio.setSample (ch, i, i == 0 ? firstValue : restValue);
    s->sampleRate = rate;
    s->path = "/generated/test.wav";
    return s;
}
}
