/*
 * Turns cell parameter values into display text and typed text back into values, and holds the
 * table that describes every cell parameter. ParamSpec::format chooses a unit form per kind, built
 * on formatFixed, formatDefault, formatSigned and roundHalfEven, and parseValueText reads those
 * same forms back. ParamSpec::range maps a spec to a NormalisableRange whose skew puts the centre
 * value at half travel. cellSpec builds the table on its first call, and defaultCellParams fills a
 * cell's values from it. velocityWindowGain computes a cell's velocity-window gain from the window
 * bounds and fade it is given.
 */
#include "processor/model/CellParams.h"
#include "editor/text/Translation.h"

#include <charconv>
#include <cmath>

namespace quib
{

juce::String formatFixed (double value, int decimals)
{
    char buffer[512];
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return formatDefault (value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// Six significant digits with trailing zeros dropped: 300.0 gives "300" and 1234567.0 gives
// "1.23457e+06". If writing fails, the text is "0".
juce::String formatDefault (double value)
{
    char buffer[64];
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return "0";
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// NaN and infinities give 0, and results beyond the int range are clamped to its ends; for
// example, 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven (double value)
{
    if (! std::isfinite (value))
        return 0;
    const double r = std::nearbyint (value);   // default rounding mode: halves to even
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return (int) -2147483648LL;
    return (int) r;
}

juce::String ParamSpec::format (float value) const
{
    switch (kind)
    {
        // Values at or below -59.9 show as silence. A range with a negative minimum shows a sign,
        // as in "+3.0 dB"; otherwise the text is "3.0 dB".
        case decibel:
            if (value <= -59.9f)
                return "-inf dB";
            return (min < 0.0f ? formatSigned (value, 1) : formatFixed (value, 1)) + " dB";

        // Pan runs from -1 to 1 and is shown in hundredths: -0.2 gives "L 20", and 0.004 rounds to
        // 0 and shows the centre label.
        case panPosition:
        {
            const int n = roundHalfEven ((double) (value * 100.0f));
            if (n == 0) return tr ("Mitte|pan");
            return n < 0 ? "L " + juce::String (-n) : "R " + juce::String (n);
        }

        case semitones:    return formatSigned (value, 1) + " " + tr ("HT");
        case cents:        return formatSigned (value, 0) + " ct";
        case percent:      return juce::String (roundHalfEven ((double) (value * 100.0f))) + " %";

        // 1500 gives "1.50 s", 5 gives "5.0 ms" and 300 gives "300 ms".
        case milliseconds:
            if (value >= 1000.0f) return formatFixed (value / 1000.0, 2) + " s";
            return (value < 10.0f ? formatFixed (value, 1) : formatDefault (value)) + " ms";

        // The value is in seconds: 0.005 gives "5.0 ms", 0.3 gives "300 ms" and 2 gives "2.00 s".
        case seconds:
            if (value < 1.0f)
                return (value < 0.01f ? formatFixed (value * 1000.0, 1) : formatDefault (value * 1000.0)) + " ms";
            return formatFixed (value, 2) + " s";

        // 2.5 gives "2.50 Hz", 440 gives "440 Hz", 2000 gives "2.00 kHz" and 12000 gives "12.0
        // kHz".
        case hertz:
            if (value < 10.0f)   return formatFixed (value, 2) + " Hz";
            if (value < 1000.0f) return juce::String (roundHalfEven (value)) + " Hz";
            return formatFixed (value / 1000.0, value < 10000.0f ? 2 : 1) + " kHz";

        // 4 gives "4.0:1" and 20 gives "20:1".
        case ratio:        return (value < 10.0f ? formatFixed (value, 1) : formatDefault (value)) + ":1";
        case integer:      return juce::String (roundHalfEven (value));

        // The index is rounded and clamped into the list, so 7.6 with five choices shows choice 4
        // and a negative value shows choice 0.
        case choice:
        {
            if (choices.empty())
                return {};
            const int n = roundHalfEven (value);
            const int index = n < 0 ? 0 : juce::jmin (n, (int) choices.size() - 1);
            return tr (choices[(size_t) index]);
        }

        case number:       return formatFixed (value, 2);
        case octaves:      return formatSigned (value, 1) + " " + tr ("Okt");
        default:           return formatDefault (value);
    }
}

// Whole steps apply only to integer and choice kinds. The skew solves proportion^skew = 0.5 at the
// centre: cutoff 20..20000 with centre 1000 gives a proportion of 980/19980 ≈ 0.049 and a skew of
// about 0.23. A centre of 0 keeps the range linear.
juce::NormalisableRange<double> ParamSpec::range() const
{
    const double start = min, end = max;
    const double interval = (kind == integer || kind == choice) ? 1.0 : 0.0;
    double skew = 1.0;
    if (centre > 0.0f)
        skew = std::log (0.5) / std::log (((double) centre - start) / (end - start));
    return juce::NormalisableRange<double> (start, end, interval, skew, false);
}

} // namespace quib

// The sign appears only when the magnitude would not print as zero: with one decimal, 0.04 gives
// "0.0" and -0.3 gives "-0.3". Without decimals the default form is used, with a threshold of 0.5.
juce::String formatSigned (float value, int decimals)
{
    const double v = value;
    const double threshold = decimals != 0 ? 0.05 : 0.5;
    const double magnitude = std::abs (v);
    auto text = decimals != 0 ? quib::formatFixed (magnitude, decimals) : quib::formatDefault (magnitude);
    // Compare in float: the thresholds are meant as the values a float parameter holds.
    if (value >= (float) threshold)  return "+" + text;
    if (value <= (float) -threshold) return "-" + text;
    return text;
}

// Each row holds id, label, min, max, default, centre, kind number (ParamSpec::Kind, 0 = decibel
// .. 12 = octaves) and choices. The local static is built only once, with thread-safe
// initialisation. An index out of range asserts in debug builds and is clamped to the nearest row
// otherwise.
const quib::ParamSpec& cellSpec (int i)
{
    using S = quib::ParamSpec;
    static const std::vector<S> table = []
    {
        const std::vector<const char*> onOff { "Aus", "An" };
        std::vector<S> t {
            { "volume", "Pegel", -60, 12, 0, 0, 0, {} },
            { "pan", "Pan", -1, 1, 0, 0, 1, {} },
            { "tune", "Tune", -48, 48, 0, 0, 2, {} },
            { "fine", "Fein", -100, 100, 0, 0, 3, {} },
            { "start", "Start", 0, 1, 0, 0, 4, {} },
            { "end", "Ende", 0, 1, 1, 0, 4, {} },
            { "reverse", "Reverse", 0, 1, 0, 0, 10, onOff },
            { "envMode", "Modus", 0, 1, 0, 0, 10, { "One-Shot", "Gate" } },
            { "attack", "Attack", 0, 2000, 0.2f, 40, 5, {} },
            { "hold", "Hold", 0, 2000, 0, 80, 5, {} },
            { "decay", "Decay", 1, 10000, 300, 400, 5, {} },
            { "sustain", "Sustain", 0, 1, 1, 0, 4, {} },
            { "release", "Release", 1, 10000, 80, 300, 5, {} },
            { "pitchAmount", "Menge", -48, 48, 0, 0, 2, {} },
            { "pitchDecay", "Zeit", 1, 2000, 60, 100, 5, {} },
            { "velVolume", "Pegel", 0, 1, 0.75f, 0, 4, {} },
            { "velPitch", "Pitch", -12, 12, 0, 0, 2, {} },
            { "velFilter", "Filter", 0, 1, 0, 0, 4, {} },
            { "filterType", "Typ", 0, 6, 0, 0, 10, { "Aus", "Tiefpass 12", "Hochpass 12", "Bandpass", "Tiefpass 24", "Hochpass 24", "Notch" } },
            { "cutoff", "Cutoff", 20, 20000, 2000, 1000, 7, {} },
            { "resonance", "Reso", 0, 1, 0.15f, 0, 4, {} },
            { "satDrive", "Drive", 0, 40, 0, 12, 0, {} },
            { "satMix", "Mix", 0, 1, 1, 0, 4, {} },
            { "compThreshold", "Schwelle", -48, 0, 0, 0, 0, {} },
            { "compRatio", "Ratio", 1, 20, 1, 4, 8, {} },
            { "compAttack", "Attack", 0.1f, 100, 5, 10, 5, {} },
            { "compRelease", "Release", 10, 1000, 120, 150, 5, {} },
            { "compGain", "Gain", 0, 24, 0, 0, 0, {} },
            { "sendA", "Hall", 0, 1, 0, 0, 4, {} },
            { "sendB", "Delay 1", 0, 1, 0, 0, 4, {} },
            { "output", "Ausgang", 0, 15, 0, 0, 10, { "Main", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6", "Out 7", "Out 8",
                                                     "Out 9", "Out 10", "Out 11", "Out 12", "Out 13", "Out 14", "Out 15", "Out 16" } },
            { "choke", "Choke", 0, 8, 0, 0, 10, { "Aus", "Gruppe 1", "Gruppe 2", "Gruppe 3", "Gruppe 4", "Gruppe 5", "Gruppe 6", "Gruppe 7", "Gruppe 8" } },
            { "voices", "Stimmen", 1, 16, 4, 0, 9, {} },
            { "modAttack", "Attack", 0, 5000, 0, 100, 5, {} },
            { "modDecay", "Decay", 1, 10000, 300, 500, 5, {} },
            { "lfoRate", "Rate", 0.05f, 30, 4, 3, 7, {} },
            { "lfoSync", "Sync", 0, 9, 0, 0, 10, { "frei", "4/1", "2/1", "1/1", "1/2", "1/4", "1/8", "1/16", "1/4 T", "1/8 T" } },
            { "lfoShape", "Form", 0, 4, 0, 0, 10, { "Sinus", "Dreieck", "Sägezahn", "Rechteck", "Zufall (S&H)" } },
            { "keyTrack", "Key-Track", 0, 1, 0, 0, 10, onOff },
            { "eqLow", "Tief", -18, 18, 0, 0, 0, {} },
            { "eqLowFreq", "Frequenz", 20, 800, 100, 120, 7, {} },
            { "eqMid", "Mitte", -18, 18, 0, 0, 0, {} },
            { "eqMidFreq", "Frequenz", 100, 12000, 1000, 1000, 7, {} },
            { "eqMidQ", "Breite", 0.3f, 8, 0.8f, 1.2f, 11, {} },
            { "eqHigh", "Hoch", -18, 18, 0, 0, 0, {} },
            { "eqHighFreq", "Frequenz", 1000, 20000, 8000, 6000, 7, {} },
            { "satMode", "Modus", 0, 4, 0, 0, 10, { "Röhre", "Band", "Hart", "Bitcrusher", "Fuzz" } },
            { "satTone", "Ton", 1000, 20000, 20000, 6000, 7, {} },
            { "compKnee", "Knee", 0, 24, 6, 0, 0, {} },
            { "compMix", "Mix", 0, 1, 1, 0, 4, {} },
            { "modHold", "Hold", 0, 5000, 0, 100, 5, {} },
            { "modSustain", "Sustain", 0, 1, 0, 0, 4, {} },
            { "modRelease", "Release", 1, 10000, 300, 500, 5, {} },
            { "sendC", "Delay 2", 0, 1, 0, 0, 4, {} },
            { "fEnvAmount", "Menge", -8, 8, 0, 0, 12, {} },
            { "fEnvAttack", "Attack", 0, 5000, 0, 100, 5, {} },
            { "fEnvDecay", "Decay", 1, 10000, 250, 500, 5, {} },
            { "fEnvSustain", "Sustain", 0, 1, 0, 0, 4, {} },
            { "fEnvRelease", "Release", 1, 10000, 250, 500, 5, {} },
            { "fEnvVel", "Vel", 0, 1, 0, 0, 4, {} },
            { "modEnvVel", "Vel", 0, 1, 0, 0, 4, {} },
            { "filterOn", "Filter an", 0, 1, 1, 0, 10, onOff },
            { "eqOn", "EQ an", 0, 1, 1, 0, 10, onOff },
            { "satOn", "Sättigung an", 0, 1, 1, 0, 10, onOff },
            { "compOn", "Kompressor an", 0, 1, 1, 0, 10, onOff },
            { "satLevel", "Pegel", -24, 12, 0, 0, 0, {} },
            { "eqLevel", "Pegel", -24, 12, 0, 0, 0, {} },
            { "velRangeLow", "Von", 1, 127, 1, 0, 9, {} },
            { "velRangeHigh", "Bis", 1, 127, 127, 0, 9, {} },
            { "velFade", "Blende", 0, 64, 0, 0, 9, {} },
            { "lfoPhaseMode", "Phase", 0, 1, 0, 0, 10, { "Neustart", "Durchlaufend" } },
            { "humLevel", "Pegel", 0, 12, 0, 3, 0, {} },
            { "humTime", "Timing", 0, 40, 0, 10, 5, {} },
            { "humPitch", "Pitch", 0, 100, 0, 25, 3, {} },
            { "humFilter", "Filter", 0, 2, 0, 0.5f, 12, {} },
            { "humOn", "Humanize an", 0, 1, 1, 0, 10, onOff },
            { "sendD", "IR", 0, 1, 0, 0, 4, {} },
        };
        // Rows are looked up by quib::P values, so the table must list exactly one row per index
        // in that enum's order.
        jassert (t.size() == (size_t) quib::numCellParams);
        return t;
    }();

    jassert (i >= 0 && i < quib::numCellParams);
    return table[(size_t) juce::jlimit (0, quib::numCellParams - 1, i)];
}

// Each value takes its row's default: volume 0, end 1, cutoff 2000.
void defaultCellParams (float (&values)[quib::numCellParams])
{
    for (auto& v : values)
        v = 0.0f;
    for (int i = 0; i < quib::numCellParams; ++i)
        values[i] = cellSpec (i).def;
}

// The bounds are rounded and ordered, so swapped low and high still work; velocities outside the
// window give 0. With a fade of 0.5 or more, the gain ramps over fade + 1 steps inward from each
// edge that is not 1 or 127, shaped by a quarter sine. For example, 40..100 with fade 9 gives
// 0.156 at 40, 0.809 at 45 and 1 from 49.
float velocityWindowGain (int velocity, float low, float high, float fade)
{
    const int lo = quib::roundHalfEven (juce::jmin (low, high));
    const int hi = quib::roundHalfEven (juce::jmax (low, high));
    if (velocity < lo || velocity > hi)
        return 0.0f;

    const float f = juce::jmax (fade, 0.0f);
    if (f < 0.5f)
        return 1.0f;

    float g = 1.0f;
    if (lo > 1)
        g = juce::jmin (1.0f, (float) (velocity - lo + 1) / (f + 1.0f));
    if (hi < 127)
        g = juce::jmin (g, (float) (hi - velocity + 1) / (f + 1.0f));

    return std::sin (juce::jlimit (0.0f, 1.0f, g) * 1.5707964f);
}

// "2 kHz", and the short "2k" or "2,5k": a "k" right after a digit reads as kilo too.
static bool isTypedInThousands (const juce::String& t)
{
    // Expects the lowered text; "k2" does not count, because the k must follow a digit.
    if (t.contains ("khz"))
        return true;
    for (int i = 1; i < t.length(); ++i)
        if (t[i] == 'k' && juce::CharacterFunctions::isDigit (t[i - 1]))
            return true;
    return false;
}

float parseValueText (const juce::String& text, const quib::ParamSpec& spec)
{
    using S = quib::ParamSpec;
    // For example, "2,5K " becomes "2.5k".
    const auto t = text.trim().toLowerCase().replaceCharacter (',', '.');

    // Matches either the translated or the stored name and gives its index. With no match, reading
    // falls through to the number, so "3" picks index 3.
    if (spec.kind == S::choice)
    {
        for (size_t i = 0; i < spec.choices.size(); ++i)
            if (t == tr (spec.choices[i]).trim().toLowerCase() || t == juce::String::fromUTF8 (spec.choices[i]).toLowerCase())
                return (float) i;
    }

    // "-inf dB" reads as the range minimum, which is -60 for volume.
    if (spec.kind == S::decibel && t.startsWith ("-inf"))
        return spec.min;

    if (spec.kind == S::panPosition)
    {
        if (t == tr ("Mitte|pan").trim().toLowerCase() || t == "c")
            return 0.0f;
    }

    // A ratio shows as "4.0:1": only what stands before the colon is the value.
    const auto numberPart = spec.kind == S::ratio ? t.upToFirstOccurrenceOf (":", false, false) : t;
    // Digits, points and signs are kept from anywhere in the text: "L 20" gives 20 and "300 ms"
    // gives 300. Text with no number reads as 0.
    double v = numberPart.retainCharacters ("0123456789.-+").getDoubleValue();

    // "L 20" and "30L" give -0.2 and -0.3, "R 15" gives 0.15, and a bare "-30" gives -0.3.
    if (spec.kind == S::panPosition)
    {
        // Shown as the side's letter and the amount in hundredths; people also type the
        // letter after the amount ("30L").
        const bool left = t.startsWith ("l") || t.endsWith ("l");
        const bool right = t.startsWith ("r") || t.endsWith ("r");
        v = std::abs (v) * 0.01;
        if (left || (! right && numberPart.containsChar ('-')))
            v = -v;
        return (float) v;
    }

    // The kilo rule applies to every kind and comes first: "2 khz" gives 2000 and "2.5k" gives
    // 2500. "300 ms" for a seconds value gives 0.3, and "1.5 s" for a milliseconds value gives
    // 1500.
    if (isTypedInThousands (t))
        v *= 1000.0;
    else if (spec.kind == S::seconds)
    {
        if (t.endsWith ("ms"))
            v *= 0.001;
    }
    else if (spec.kind == S::milliseconds && t.endsWith ("s") && ! t.endsWith ("ms"))
        v *= 1000.0;

    // "75" and "75 %" both give 0.75.
    if (spec.kind == S::percent)
        v *= 0.01;

    return (float) v;
}
