/*
 * Checks root_note() from both sides: tones must give their MIDI note, and noise, clicks and
 * silence must give none. Malformed audio may give either, but a note it reports must lie in the
 * valid range. Sounds are made at analysis_rate, while the hostile clips have rates of their own
 * and go through mono_at_analysis_rate() first.
 */
#include "AnalysisFixtures.h"

#include "analysis/RootNote.h"

#include <gtest/gtest.h>

namespace vantrel::analysis
{
using namespace fixtures;

TEST(RootNote, FindsTheNoteAndCentsOfAHarmonicTone)
{
    struct Case
    {
        double note; // fractional MIDI note of the tone
        int midi;
        // Offset from the nearest note, hence the sign: 64.8 is reported as 65 at -20 cents, not
        // as 64 at +80.
        float cents;
    };
    // Low bass to a high lead, in tune, detuned up and down, and nearly a half step off.
    const std::vector<Case> cases{{33, 33, 0},     {45, 45, 0},     {57.3, 57, 30}, {60, 60, 0},
                                  {64.8, 65, -20}, {69.45, 69, 45}, {81, 81, 0},    {93.1, 93, 10}};
    for (const auto& c : cases)
    {
        const auto root = root_note(harmonic_tone(midi_hz(c.note), 1.5));
        ASSERT_TRUE(root.has_value()) << c.note;
        EXPECT_EQ(root->midi_note, c.midi) << c.note;
        EXPECT_NEAR(root->cents, c.cents, 5) << c.note;
    }
}

TEST(RootNote, APureSineAndAToneWithoutItsFundamentalKeepTheirNote)
{
    // The missing fundamental: partials 2 to 8 of A2 still sound as A2.
    std::vector<float> missing(static_cast<size_t>(analysis_rate), 0.0f);
    // Starting at n = 2 leaves nothing at 110 Hz itself; taking the lowest partial, 220 Hz, for
    // the root would give 57 instead of 45.
    for (size_t i = 0; i < missing.size(); ++i)
        for (int n = 2; n <= 8; ++n)
            missing[i] += static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * n * 110 * i / analysis_rate));
    const auto root = root_note(missing);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->midi_note, 45);
    // A single partial makes a pure sine, so there are no harmonics to support the note.
    const auto sine = root_note(harmonic_tone(midi_hz(76), 1.0, analysis_rate, 1));
    ASSERT_TRUE(sine.has_value());
    EXPECT_EQ(sine->midi_note, 76);
}

TEST(RootNote, UnpitchedSoundsHaveNone)
{
    const std::vector<std::pair<const char*, std::vector<float>>> cases{
        {"white noise", noise(1.0)},
        {"a noise burst, as a snare's or a hi-hat's", noise(0.4, 0.8, 3, 0.08)},
        {"a long noise wash, as a cymbal's", noise(3.0, 0.5, 5, 1.2)},
        {"a click", click(0.5)},
        {"silence", std::vector<float>(22050, 0.0f)},
        {"nothing", {}},
    };
    for (const auto& [name, audio] : cases)
        EXPECT_FALSE(root_note(audio).has_value()) << name;
}

TEST(RootNote, HostileAudioGivesAValidNoteOrNone)
{
    // Not const, because view() refills the clip's pointers.
    for (auto& clip : hostile_clips())
    {
        const auto root = root_note(mono_at_analysis_rate(clip.view()));
        if (root)
        {
            EXPECT_GE(root->midi_note, 0) << clip.name;
            EXPECT_LE(root->midi_note, 127) << clip.name;
            // More than 50 cents away, another note would be the nearest.
            EXPECT_TRUE(std::isfinite(root->cents) && std::abs(root->cents) <= 50) << clip.name;
        }
    }
    // The ones with a clear pitch keep it.
    for (auto& clip : hostile_clips())
        if (clip.name == "192 kHz" || clip.name == "ten minutes")
        {
            // These clips are picked by name, so renaming them in hostile_clips() would silently
            // skip this check. They were made at 440 Hz and 110 Hz, which are notes 69 and 45.
            const auto root = root_note(mono_at_analysis_rate(clip.view()));
            ASSERT_TRUE(root.has_value()) << clip.name;
            EXPECT_EQ(root->midi_note, clip.name == "192 kHz" ? 69 : 45) << clip.name;
        }
}
} // namespace vantrel::analysis
