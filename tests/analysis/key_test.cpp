#include "AnalysisFixtures.h"

#include "analysis/Key.h"

#include <gtest/gtest.h>

#include <numbers>

namespace vantrel::analysis
{
using namespace fixtures;

namespace
{
// Root-position triads from a MIDI root, as a guitar or a pad would voice them.
std::vector<int> major_triad(int root)
{
    return {root, root + 7, root + 12, root + 16, root + 19};
}
std::vector<int> minor_triad(int root)
{
    return {root, root + 7, root + 12, root + 15, root + 19};
}

std::string named(const std::optional<MusicalKey>& key)
{
    return key ? key_name(*key) : "none";
}
} // namespace

TEST(Key, FindsTheTonicAndModeOfATriadWithEveryProfile)
{
    struct Case
    {
        std::vector<int> notes;
        MusicalKey key;
    };
    const std::vector<Case> cases{{major_triad(48), {0, false}}, {minor_triad(45), {9, true}},
                                  {major_triad(43), {7, false}}, {minor_triad(52), {4, true}},
                                  {major_triad(54), {6, false}}, {minor_triad(49), {1, true}}};
    for (const auto profile : {KeyProfile::triads, KeyProfile::temperley, KeyProfile::krumhansl_kessler})
        for (const auto& c : cases)
        {
            const auto key = musical_key(chord(c.notes, 2.0), profile);
            ASSERT_TRUE(key.has_value()) << key_name(c.key) << " profile " << static_cast<int>(profile);
            EXPECT_EQ(key_name(*key), key_name(c.key)) << "profile " << static_cast<int>(profile);
        }
}

TEST(Key, AProgressionIsHeardInItsKey)
{
    // I IV V I in D major; i iv V i in A minor (with its raised seventh, G#).
    std::vector<float> d_major, a_minor;
    for (const auto& notes : {major_triad(50), major_triad(55), major_triad(57), major_triad(50)})
        append(d_major, chord(notes, 1.0));
    for (const auto& notes : {minor_triad(45), minor_triad(50), major_triad(52), minor_triad(45)})
        append(a_minor, chord(notes, 1.0));
    EXPECT_EQ(named(musical_key(d_major)), "D major");
    EXPECT_EQ(named(musical_key(a_minor)), "A minor");
}

TEST(Key, AnInstrumentTunedAwayFromA440KeepsItsKey)
{
    // A quarter of a semitone flat: every partial sits between two notes of A = 440 Hz.
    std::vector<float> flat(static_cast<size_t>(2 * analysis_rate), 0.0f);
    for (const int note : minor_triad(50))
    {
        const auto tone = harmonic_tone(midi_hz(note - 0.3), 2.0, analysis_rate, 6, 2.0, 0.1);
        for (size_t i = 0; i < flat.size(); ++i)
            flat[i] += tone[i];
    }
    const auto chroma = chromagram(flat);
    EXPECT_NEAR(chroma.tuning_cents, -30, 5);
    EXPECT_EQ(named(musical_key(chroma)), "D minor");
}

// A steady tone with its harmonics, as mains hum or a buzzing amplifier under a recording.
std::vector<float> hum(double hz, double seconds, double level)
{
    std::vector<float> out(static_cast<size_t>(seconds * analysis_rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / analysis_rate;
        double sum = 0;
        for (int n = 1; n <= 4; ++n)
            sum += std::sin(2 * std::numbers::pi * n * hz * t);
        out[i] = static_cast<float>(level * sum);
    }
    return out;
}

TEST(Key, AStrumKeepsItsKeyOverASteadyHum)
{
    // A strum dying away within a second over a hum that does not: 120 Hz falls between
    // A#2 and B2, and its harmonics between other notes, so the hum would both pull the
    // tuning half a semitone and add pitch classes of its own.
    struct Case
    {
        std::vector<int> notes;
        const char* key;
    };
    const std::vector<Case> cases{{minor_triad(45), "A minor"},
                                  {major_triad(43), "G major"},
                                  {major_triad(47), "B major"},
                                  {minor_triad(50), "D minor"}};
    for (const auto& c : cases)
    {
        std::vector<float> strum(static_cast<size_t>(2 * analysis_rate), 0.0f);
        for (const int note : c.notes)
        {
            const auto tone = harmonic_tone(midi_hz(note), 2.0, analysis_rate, 6, 0.25, 0.2);
            for (size_t i = 0; i < strum.size(); ++i)
                strum[i] += tone[i];
        }
        const auto steady = hum(120, 2.0, 0.02);
        for (size_t i = 0; i < strum.size(); ++i)
            strum[i] += steady[i];
        EXPECT_EQ(named(musical_key(strum)), c.key);
    }
}

TEST(Key, ASustainedChordKeepsItsKey)
{
    // Nothing decays in an organ's or a pad's chord: all of it is the sound, none a floor
    // under it.
    std::vector<float> organ(static_cast<size_t>(3 * analysis_rate), 0.0f);
    for (const int note : major_triad(50))
    {
        const auto tone = harmonic_tone(midi_hz(note), 3.0, analysis_rate, 6, 1e9, 0.1);
        for (size_t i = 0; i < organ.size(); ++i)
            organ[i] += tone[i];
    }
    EXPECT_EQ(named(musical_key(organ)), "D major");
}

TEST(Key, AMajorSeventhChordIsHeardInTheKeyOfItsRoot)
{
    // Voiced with its root in the bass only, a major seventh chord holds the minor triad
    // on its third whole (E major seventh: G# B D#), louder than its own; the lowest note
    // says which chord it is.
    struct Case
    {
        std::vector<int> notes;
        const char* key;
    };
    const std::vector<Case> cases{
        {{40, 47, 56, 59, 63}, "E major"}, {{41, 48, 57, 60, 64}, "F major"}, {{45, 52, 61, 64, 68}, "A major"}};
    for (const auto& c : cases)
        EXPECT_EQ(named(musical_key(chord(c.notes, 2.0))), c.key);
}

TEST(Key, AtonalSoundsAndALoneNoteHaveNone)
{
    std::vector<float> drum_loop;
    for (int beat = 0; beat < 8; ++beat)
    {
        append(drum_loop, noise(0.25, 0.8, static_cast<unsigned>(beat), 0.05));
        append(drum_loop, click(0.25));
    }
    const std::vector<std::pair<const char*, std::vector<float>>> cases{
        {"white noise", noise(3.0)},
        {"a noise drum loop", drum_loop},
        {"a click", click(1.0)},
        {"a lone low note, as a kick's or a tom's", harmonic_tone(midi_hz(40), 1.0, analysis_rate, 1, 0.3)},
        {"silence", std::vector<float>(44100, 0.0f)},
        {"nothing", {}},
    };
    for (const auto& [name, audio] : cases)
        EXPECT_FALSE(musical_key(audio).has_value()) << name;
}

TEST(Key, HostileAudioGivesAKeyOrNone)
{
    for (auto& clip : hostile_clips())
    {
        const auto mono = mono_at_analysis_rate(clip.view());
        const auto chroma = chromagram(mono);
        for (const float share : chroma.classes)
            EXPECT_TRUE(share >= 0 && share <= 1) << clip.name;
        EXPECT_TRUE(chroma.tonal_share >= 0 && chroma.tonal_share <= 1) << clip.name;
        if (const auto key = musical_key(chroma))
            EXPECT_TRUE(key->tonic >= 0 && key->tonic < 12) << clip.name;
    }
}
} // namespace vantrel::analysis
