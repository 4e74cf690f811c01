#pragma once

// Master value indices: the order of the master table and of the host parameters.
namespace MasterParam
{
    enum : int
    {
        delayTime, d1Sync, d1Mode, delayFeedback, d1LowCut, d1HighCut, d1Drive, d1ModRate, d1ModDepth,
        d1Width, d1ToHall, d1Level, d1Offset, d1On,
        d2Time, d2Sync, d2Mode, d2Feedback, d2LowCut, d2HighCut, d2Drive, d2ModRate, d2ModDepth,
        d2Width, d2ToHall, d2Level, d2Offset, d2On,
        hallType, reverbSize, hallDecay, hallPredelay, hallPreSync, hallDamping, hallLowCut, hallHighCut,
        hallWidth, hallFreeze, hallLevel, hallOn,
        mEqLow, mEqLowFreq, mEqMid, mEqMidFreq, mEqMidQ, mEqHigh, mEqHighFreq, mEqOn,
        limiter, limCeiling, limRelease, limGain, volume,
        mLfo1Rate, mLfo1Sync, mLfo1Shape, mLfo2Rate, mLfo2Sync, mLfo2Shape,
        irOn, irPredelay, irLen, irSize, irReverse, irLowCut, irHighCut, irWidth, irLevel,
        count
    };

    // Offsets of a delay's fourteen values from its base (0 for delay 1, 14 for delay 2).
    namespace DelayOffset
    {
        enum : int
        {
            time, sync, mode, feedback, lowCut, highCut, drive, modRate, modDepth, width, toHall, level,
            rightOffset, on
        };
    }

    constexpr int delay1Base = delayTime;
    constexpr int delay2Base = d2Time;

    static_assert (count == 68);
    static_assert (d2On - d2Time == d1On - delayTime);
}
