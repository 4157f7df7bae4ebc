#include "playback/VantrelSynth.h"
#include "base/ThreadRole.h"
#include "playback/VantrelVoice.h"
#include "support/SynthHarness.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel::testing
{
namespace
{
// FLAC bytes of a short stereo signal, encoded with the same library that decodes them.
juce::MemoryBlock encode_flac(int samples, double rate)
{
    juce::AudioBuffer<float> signal(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        signal.setSample(0, i, static_cast<float>(i % 100) / 200.0f);
        signal.setSample(1, i, -static_cast<float>(i % 50) / 100.0f);
    }
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(new juce::MemoryOutputStream(bytes, false), rate, 2, 16, {}, 0));
        EXPECT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(signal, 0, samples);
    }
    return bytes;
}

TEST(VantrelSynth, LoadAudioDecodesIntoTheSourceThatPlays)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    VantrelSynth synth;
    const auto bytes = encode_flac(5000, 48000);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader(
        flac.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    ASSERT_NE(reader, nullptr);
    synth.load_audio(*reader);

    ASSERT_NE(synth.source_audio(), nullptr);
    // Unstretched audio plays from the decoded source itself: no second copy.
    EXPECT_EQ(synth.source_audio(), synth.playing_audio());
    EXPECT_EQ(synth.audio_rate(), 48000.0);
    EXPECT_EQ(synth.source_audio()->getNumChannels(), 2);
    EXPECT_EQ(synth.source_audio()->getNumSamples(), 5000);
    EXPECT_NEAR(synth.source_audio()->getSample(0, 99), 99.0f / 200.0f, 1e-4f);
    EXPECT_NEAR(synth.source_audio()->getSample(1, 49), -49.0f / 100.0f, 1e-4f);
}

TEST(VantrelSynth, SoundListFollowsTheMode)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    VantrelSynth synth;
    EXPECT_EQ(synth.getNumVoices(), 64);
    auto silence = std::make_shared<juce::AudioBuffer<float>>(2, 352800);
    silence->clear();
    synth.use_audio(silence, 44100);

    synth.configure_one_shot();
    ASSERT_EQ(synth.getNumSounds(), 1);
    EXPECT_NE(dynamic_cast<VantrelOneshot*>(synth.getSound(0).get()), nullptr);

    synth.set_envelope({0.2f, 0.5f});
    synth.reslice(120, 4);
    ASSERT_EQ(synth.getNumSounds(), 4);
    // A later envelope reaches the sounds already made too.
    synth.set_envelope({0.3f, 0.7f});
    for (int i = 0; i < 4; ++i)
    {
        auto* slice = dynamic_cast<VantrelLoopSlice*>(synth.getSound(i).get());
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->buffer, synth.playing_audio()) << "slices share the audio";
        EXPECT_EQ(slice->envelope, (EnvelopeSettings{0.3f, 0.7f}));
        EXPECT_TRUE(slice->appliesToNote(60 + i));
        EXPECT_FALSE(slice->appliesToNote(61 + i));
        EXPECT_TRUE(slice->appliesToChannel(16));
    }
    // Note numbers are taken as 8-bit values.
    EXPECT_TRUE(synth.getSound(0)->appliesToNote(60 + 256));

    synth.reslice(120, 0);
    EXPECT_EQ(synth.getNumSounds(), 0);
}

struct SliceVoicesCase
{
    SliceVoices slice_voices;
    PlayMode play_mode;
    bool first_released;
};

class SynthSliceVoices : public ::testing::TestWithParam<SliceVoicesCase>
{
};

// Four slices of 4410 samples: the first holds 1.0, the others 0.25. Note 60 plays the
// first; note 61, at 1000, the second. In Mono the second releases the first (10 ms,
// 441 samples, not a 2 ms cut), whatever the play mode; in Poly both sound on.
TEST_P(SynthSliceVoices, ASliceNoteReleasesTheSoundingSlicesInMono)
{
    const auto& test = GetParam();
    SynthHarness harness(44100);
    auto audio = constant_buffer(1, 4 * 4410, 0.25f);
    for (int i = 0; i < 4410; ++i)
        audio->setSample(0, i, 1.0f);
    harness.use_audio(audio, 44100);
    harness.synth.reslice(60.0 * 44100 / 4410, 1.0);
    ASSERT_EQ(harness.synth.getNumSounds(), 4);
    harness.synth.set_controls({.play_mode = test.play_mode, .slice_voices = test.slice_voices});
    const auto out = harness.render({{0, 60, 1.0f}, {1000, 61, 1.0f}}, 2000, 1)[0];
    EXPECT_EQ(out[999], 1.0f);
    if (test.first_released)
    {
        EXPECT_GT(out[1100], 0.25f + 0.5f) << "released, not cut";
        EXPECT_LT(out[1100], 1.25f);
        EXPECT_EQ(out[1600], 0.25f);
    }
    else
    {
        EXPECT_EQ(out[1100], 1.25f);
        EXPECT_EQ(out[1600], 1.25f);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SynthSliceVoices,
                         ::testing::Values(SliceVoicesCase{SliceVoices::poly, PlayMode::gate, false},
                                           SliceVoicesCase{SliceVoices::mono, PlayMode::gate, true},
                                           SliceVoicesCase{SliceVoices::mono, PlayMode::to_end, true},
                                           SliceVoicesCase{SliceVoices::poly, PlayMode::to_end, false}));

// Notes that play to their end ignore note-offs, but all notes off (a host stopping)
// still releases them.
TEST(VantrelSynth, AllNotesOffEndsNotesPlayedToTheEnd)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 44100, 1.0f), 44100);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.play_mode = PlayMode::to_end});
    auto out = harness.render({{0, 60, 1.0f}, {500, 60, 0.0f}}, 2000, 1)[0];
    EXPECT_EQ(out[1999], 1.0f) << "the note-off is ignored";
    harness.synth.allNotesOff(0, true);
    out = harness.render({}, 2000, 1)[0];
    EXPECT_GT(out[100], 0.5f) << "released, not cut";
    EXPECT_LT(out[100], 1.0f);
    EXPECT_EQ(out[1000], 0.0f) << "the 10 ms release has ended";
}

// With every voice busy, a new note takes the voice of the same pitch, else the oldest
// released one, else the oldest held one that is neither the lowest nor the highest.
TEST(VantrelSynth, StealsVoicesInTheOrderOfJuceSynthesiser)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 44100 * 10, 1.0f), 44100);
    harness.synth.set_envelope({0.0f, 10.0f});
    harness.synth.configure_one_shot();
    std::vector<NoteEvent> held;
    for (int i = 0; i < VantrelSynth::voice_count; ++i)
        held.push_back({i * 4, 30 + i, 1.0f}); // notes 30 to 93, in this order
    harness.render(held, 512, 1);
    const auto playing = [&] {
        std::multiset<int> notes;
        for (int v = 0; v < harness.synth.getNumVoices(); ++v)
            if (harness.synth.getVoice(v)->isVoiceActive())
                notes.insert(harness.synth.getVoice(v)->getCurrentlyPlayingNote());
        return notes;
    };
    struct Step
    {
        std::vector<NoteEvent> events;
        int taken; // the note whose voice the last event takes
    };
    const std::vector<Step> steps{
        {{{0, 45, 0.0f}, {10, 50, 0.0f}, {20, 100, 1.0f}}, 45}, // the oldest released
        {{{0, 101, 1.0f}}, 50},                                 // the other released
        {{{0, 102, 1.0f}}, 31},                                 // the oldest held but the lowest
        {{{0, 60, 1.0f}}, 60},                                  // the same pitch
    };
    for (const auto& step : steps)
    {
        auto before = playing();
        harness.render(step.events, 512, 1);
        const auto after = playing();
        const int added = step.events.back().note;
        before.erase(before.find(step.taken));
        before.insert(added);
        EXPECT_EQ(after, before) << "note " << added << " should take the voice of " << step.taken;
    }
}

// Mono is about slices: one-shot notes still sound together.
TEST(SynthSliceVoices, OneShotsStayPolyphonic)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 8000, 1.0f), 44100);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.slice_voices = SliceVoices::mono});
    const auto out = harness.render({{0, 60, 1.0f}, {1000, 60 + 12, 1.0f}}, 2000, 1)[0];
    EXPECT_EQ(out[1600], 2.0f);
}

// High reads the band-limited copies of a sample at twice the output rate; reversing the
// audio reverses them too, so High plays the reversed audio.
TEST(VantrelSynth, ReversingReversesWhatHighReads)
{
    SynthHarness harness(48000);
    constexpr int length = 96000;
    auto audio = std::make_shared<juce::AudioBuffer<float>>(1, length);
    for (int i = 0; i < length; ++i)
        audio->setSample(0, i, static_cast<float>(i) / length);
    harness.use_audio(audio, 96000);
    harness.synth.configure_one_shot();
    harness.synth.reverse_playing_audio();
    harness.synth.set_controls({.quality = Quality::high});
    const auto out = harness.render({{0, 60, 1.0f}}, 2000, 1)[0];
    // Output sample 1000 reads audio sample 2000 of the reversed ramp.
    EXPECT_NEAR(out[1000], 1.0f - 2001.0f / length, 1e-4f);
}

// A preview's gain is its own from its first sample to its last: a steady signal rises
// through the fade in to the gained level and falls through the fade out, never in a
// step larger than a fade's.
TEST(VantrelSynth, APreviewPlaysAtItsGainWithoutAStep)
{
    const ScopedThreadRole previewing(ThreadRole::preview);
    VantrelSynth synth;
    synth.setCurrentPlaybackSampleRate(48000);
    auto steady = std::make_shared<juce::AudioBuffer<float>>(1, 48000);
    for (int i = 0; i < steady->getNumSamples(); ++i)
        steady->setSample(0, i, 0.5f);
    const float gain = juce::Decibels::decibelsToGain(6.0f);
    auto preview = std::make_shared<PreviewAudio>(steady, 48000.0, gain);
    preview->ready = preview->length();
    synth.install_preview(preview);

    juce::AudioBuffer<float> out(1, 4096);
    out.clear();
    synth.render_preview(out, 0, 2048);
    preview->stop_asked = true;
    synth.render_preview(out, 2048, 2048);
    EXPECT_TRUE(preview->finished.load());

    const float level = 0.5f * gain;
    // The fades are 256 samples long; a step of more than one of theirs would be heard.
    const float largest_step = level / 256.0f + 1e-6f;
    float previous = 0.0f;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        ASSERT_LE(std::abs(out.getSample(0, i) - previous), largest_step) << "sample " << i;
        previous = out.getSample(0, i);
    }
    EXPECT_NEAR(out.getSample(0, 1000), level, 1e-5f);
    EXPECT_EQ(out.getSample(0, 4095), 0.0f) << "faded out";
}

// What the slices' files are made from: a copy of the audio the slices play and, in the
// order they start, where each starts, how long it is until the next and its key.
TEST(VantrelSynth, CopiesTheSlicesThatPlayWithTheirKeys)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    VantrelSynth synth;
    EXPECT_FALSE(synth.copy_playing_slices().has_value());
    // 8 slices and a short ninth of 1000 samples.
    const int length = 8 * 22050 + 1000;
    synth.use_audio(ramp_buffer(2, length, 0.5f), 44100);
    synth.reslice(120, 1);
    const auto copy = synth.copy_playing_slices();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->sample_rate, 44100);
    ASSERT_EQ(copy->audio.getNumChannels(), 2);
    ASSERT_EQ(copy->audio.getNumSamples(), length);
    for (int channel = 0; channel < 2; ++channel)
        for (const int i : {0, 1, 22050, length - 1})
            EXPECT_EQ(copy->audio.getSample(channel, i), synth.playing_audio()->getSample(channel, i));
    ASSERT_EQ(copy->slices.size(), 9u);
    for (size_t i = 0; i < copy->slices.size(); ++i)
    {
        EXPECT_EQ(copy->slices[i].start_sample, i * 22050);
        EXPECT_EQ(copy->slices[i].length, i < 8 ? 22050u : 1000u) << i;
        // The key from the root upward, not the lowest of the keys that play the slice.
        EXPECT_EQ(copy->slices[i].note, 60 + i) << i;
    }

    // Reversed in place: the copy holds what plays now.
    synth.reverse_playing_audio();
    const auto reversed = synth.copy_playing_slices();
    ASSERT_TRUE(reversed.has_value());
    EXPECT_EQ(reversed->audio.getSample(0, 0), copy->audio.getSample(0, length - 1));

    // A one-shot has no slices.
    synth.configure_one_shot();
    EXPECT_FALSE(synth.copy_playing_slices().has_value());
}

// While a stretch is written, slices play only what is written: the copy goes no further.
TEST(VantrelSynth, TheCopyEndsWhereTheSlicesDo)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    VantrelSynth synth;
    const auto audio = ramp_buffer(2, 8 * 22050);
    synth.use_audio(audio, 44100);
    synth.install_sounds(audio, synth.make_slices(audio, 120, 1, 3 * 22050));
    const auto copy = synth.copy_playing_slices();
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(copy->slices.size(), 3u);
    EXPECT_EQ(copy->audio.getNumSamples(), 3 * 22050);
    EXPECT_EQ(copy->slices.back().length, 22050u);
}

TEST(VantrelSynth, ASliceBeyondTheRootsOctavesTakesItsOnlyKey)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    VantrelSynth synth;
    // 128 slices of 100 samples: slice 70 is played by note (60 + 70) % 128 alone.
    synth.use_audio(ramp_buffer(1, 128 * 100), 44100);
    synth.reslice(60.0 * 44100 / 100, 1);
    const auto copy = synth.copy_playing_slices();
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(copy->slices.size(), 128u);
    EXPECT_EQ(copy->slices[70].note, 2);
    EXPECT_EQ(copy->slices[67].note, 127);
}
} // namespace
} // namespace vantrel::testing
