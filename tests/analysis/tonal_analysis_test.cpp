/*
 * Runs the full analysis on notes, chords, noise and extreme clips and checks which tonal figures
 * come back. Root and key are optional: a root is expected of a single pitched sound but not of a
 * loop, and a key only of tonal material. The similarity vector is expected in every case.
 */
#include "AnalysisFixtures.h"

#include "analysis/SampleAnalysis.h"
#include "analysis/Similarity.h"

#include <gtest/gtest.h>

namespace vantrel::analysis
{
using namespace fixtures;

namespace
{
SampleAnalysis analyse(std::vector<float> audio, double rate, const AnalysisHints& hints = {})
{
    // The inner braces hold a single sample vector, so the clip has one channel.
    HostileClip clip{"", {std::move(audio)}, rate};
    return analyse_sample(clip.view(), hints);
}
} // namespace

TEST(TonalAnalysis, APitchedOneShotHasARootAChordAKeyAndEverySoundAVector)
{
    // MIDI pitch 57.2 is note 57 raised by a fifth of a semitone, which is 20 cents.
    const auto note = analyse(harmonic_tone(midi_hz(57.2), 1.5, 44100), 44100);
    ASSERT_TRUE(note.root.has_value());
    EXPECT_EQ(note.root->midi_note, 57);
    EXPECT_NEAR(note.root->cents, 20, 5);
    EXPECT_EQ(note.similarity.size(), static_cast<size_t>(similarity_dimensions));

    // Modulo 12 these notes are A, E, A, C and E: an A minor triad with A lowest.
    const auto strum = analyse(chord({45, 52, 57, 60, 64}, 2.0), analysis_rate);
    ASSERT_TRUE(strum.key.has_value());
    EXPECT_EQ(key_name(*strum.key), "A minor");

    const auto hat = analyse(noise(0.5, 0.8, 9, 0.05), analysis_rate);
    EXPECT_FALSE(hat.root.has_value());
    EXPECT_FALSE(hat.key.has_value());
    EXPECT_EQ(hat.similarity.size(), static_cast<size_t>(similarity_dimensions));
}

TEST(TonalAnalysis, ALoopHasNoRootAndItsKeyOnlyWhenTonal)
{
    // A held note named as a loop: a loop plays many notes, so none is its root.
    AnalysisHints loop;
    loop.file_name = "pad_120bpm";
    // The chords are D, G, A and D major, which together hold all seven notes of D major. G
    // natural rules out A major and C sharp rules out G major.
    std::vector<float> progression;
    for (const auto& notes : std::vector<std::vector<int>>{
             {50, 57, 62, 66, 69}, {55, 62, 67, 71, 74}, {57, 64, 69, 73, 76}, {50, 57, 62, 66, 69}})
        append(progression, chord(notes, 1.0));
    const auto pad = analyse(progression, analysis_rate, loop);
    EXPECT_TRUE(pad.loop);
    EXPECT_FALSE(pad.root.has_value());
    ASSERT_TRUE(pad.key.has_value());
    EXPECT_EQ(key_name(*pad.key), "D major");

    // The same file name makes this a loop too, so the absent key is down to the noise.
    const auto drums = analyse(noise(4.0, 0.5, 2, 0.1), analysis_rate, loop);
    EXPECT_FALSE(drums.key.has_value());
    EXPECT_FALSE(drums.similarity.empty());
}

TEST(TonalAnalysis, HostileAudioGivesValidFigures)
{
    for (auto& clip : hostile_clips())
    {
        const auto result = analyse_sample(clip.view(), {});
        EXPECT_EQ(result.similarity.size(), static_cast<size_t>(similarity_dimensions)) << clip.name;
        if (result.root)
            EXPECT_TRUE(result.root->midi_note >= 0 && result.root->midi_note <= 127) << clip.name;
        if (result.key)
            EXPECT_TRUE(result.key->tonic >= 0 && result.key->tonic < 12) << clip.name;
    }
}
} // namespace vantrel::analysis
