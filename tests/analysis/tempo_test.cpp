/*
 * Builds drum patterns, tones and drones of known tempo and checks whether they are judged loops,
 * and at what tempo. Most tests go straight to estimate_kind_and_tempo; others go through
 * analyse_sample, which also weighs a given tempo and the file name, or feed hand-set cues to
 * is_loop. A tempo and a loop verdict go together: a one-shot must come back from the estimate
 * with no tempo at all. The last test runs onsets, estimate and full analysis over the same
 * extreme clips and checks that they agree.
 */
#include "RhythmFixtures.h"
#include "analysis/AnalysisAudio.h"
#include "analysis/Onsets.h"
#include "analysis/SampleAnalysis.h"
#include "analysis/Tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantrel::analysis
{
using fixtures::drum_loop;
using fixtures::MonoClip;

TEST(Tempo, AnalyseSampleEstimatesTheTempoOfALoopWithNoneGivenOrNamed)
{
    // Each character of the pattern is a quarter of a beat, so 16 make a bar of four beats; two
    // bars at 120 BPM last 4 s. The name holds no tempo, which leaves only the estimate.
    const auto clip = drum_loop(120, "K.h.S.h.K.hKS.h.", 2);
    const auto analysis = analyse_sample(clip.view(), {std::nullopt, "groove.wav"});
    EXPECT_TRUE(analysis.loop);
    ASSERT_TRUE(analysis.bpm.has_value());
    EXPECT_NEAR(*analysis.bpm, 120, 0.5);
    EXPECT_EQ(analysis.bpm_source, TempoSource::estimated);

    // What was given or named still wins.
    const auto given = analyse_sample(clip.view(), {100.0, "groove 90bpm.wav"});
    // Three tempos compete here: 100 given, 90 in the name and about 120 in the audio. The given
    // one wins, and exactly, since it is not measured.
    EXPECT_EQ(given.bpm, 100.0);
    EXPECT_EQ(given.bpm_source, TempoSource::given);
    const auto named = analyse_sample(clip.view(), {std::nullopt, "groove 90bpm.wav"});
    // With nothing given, the name's 90 comes before the 120 that the audio alone would yield.
    EXPECT_EQ(named.bpm, 90.0);
    EXPECT_EQ(named.bpm_source, TempoSource::name);
}

TEST(Tempo, ATwoBarLoopIsALoopAtItsTempo)
{
    struct Case
    {
        double bpm;
        std::string bar;
    };
    // The patterns differ as well as the tempos, and one has kicks on every beat, so the result
    // does not rest on a single rhythm.
    const std::vector<Case> cases{{90, "K.h.S.h.K.hKS.h."},
                                  {100, "K.hhS.h.K.h.S.hh"},
                                  {120, "K.h.S.h.K.hKS.h."},
                                  {140, "K.h.S.h.KKh.S.h."},
                                  {165, "K.h.K.h.K.h.K.hS"}};
    for (const auto& c : cases)
        for (const double rate : {44100.0, 48000.0})
        {
            const auto clip = drum_loop(c.bpm, c.bar, 2, rate);
            const auto estimate = estimate_kind_and_tempo(clip.view());
            EXPECT_TRUE(estimate.loop) << c.bpm << " BPM at " << rate << " Hz";
            ASSERT_TRUE(estimate.bpm.has_value()) << c.bpm << " BPM at " << rate << " Hz";
            // The tempo follows from the beat count and the length: 8 beats in 4 s are 120 BPM.
            // Miscounting them as 4 or 16 would give 60 or 240, far outside the 1 % allowed.
            EXPECT_NEAR(*estimate.bpm, c.bpm, 0.01 * c.bpm) << rate << " Hz";
            EXPECT_EQ(estimate.beats, 8) << c.bpm << " BPM at " << rate << " Hz";
        }
}

// The same length is 8 beats at 80 BPM or 16 at 160, the faster the more usual: kicks on
// every other beat of the faster tempo only say 80, kicks on all its beats say 160.
TEST(Tempo, HalfOrDoubleTempoIsResolvedFromTheOnsets)
{
    const auto quarters = drum_loop(80, "K...K...K...K...", 2);
    const auto eighths = drum_loop(80, "K.K.K.K.K.K.K.K.", 2);
    // Both clips last 6 s, which is 8 beats at 80 BPM or 16 at 160. Equal lengths make sure that
    // only the onsets can decide between the two.
    ASSERT_EQ(quarters.samples.size(), eighths.samples.size());
    const auto slow = estimate_kind_and_tempo(quarters.view());
    ASSERT_TRUE(slow.bpm.has_value());
    EXPECT_NEAR(*slow.bpm, 80, 0.5);
    const auto fast = estimate_kind_and_tempo(eighths.view());
    ASSERT_TRUE(fast.bpm.has_value());
    EXPECT_NEAR(*fast.bpm, 160, 1);
}

TEST(Tempo, ADecayingToneAndASingleHitAreOneShots)
{
    // Over its 2 s the tone falls by a factor of e^-5, about 43 dB, so its end is far quieter than
    // its start.
    MonoClip tone(2.0, 44100);
    for (size_t i = 0; i < tone.samples.size(); ++i)
    {
        const double t = static_cast<double>(i) / tone.rate;
        tone.samples[i] = static_cast<float>(0.8 * std::exp(-t / 0.4) * std::sin(2 * std::numbers::pi * 220 * t));
    }
    MonoClip kick(1.0, 44100);
    kick.kick(0, 0.9f);
    MonoClip snare(0.5, 48000);
    snare.noise_hit(0.005, 0.9f, 0.08, 3);
    for (const auto* clip : {&tone, &kick, &snare})
    {
        const auto estimate = estimate_kind_and_tempo(clip->view());
        EXPECT_FALSE(estimate.loop) << clip->seconds() << " s";
        EXPECT_FALSE(estimate.bpm.has_value()) << clip->seconds() << " s";
        // The name carries no tempo either, so the full analysis has nothing to fall back on and
        // must leave the source empty too.
        const auto analysis = analyse_sample(clip->view(), {std::nullopt, "hit.wav"});
        EXPECT_FALSE(analysis.loop);
        EXPECT_FALSE(analysis.bpm_source.has_value());
    }
}

// A bar played twice whose hits, but for the kick on its one, fall off the beats is a loop
// as much as one that repeats every beat. Nothing marks its beats, so the tempo is only the
// likeliest reading of its length, but its beats split into the two bars.
TEST(Tempo, APatternThatRepeatsOnlyEveryBarIsALoop)
{
    struct Hit
    {
        double beat; // in the bar
        char sound;
    };
    const std::vector<std::vector<Hit>> bars{
        {{0, 'K'}, {0.7, 's'}, {1.3, 'h'}, {1.85, 'S'}, {2.6, 's'}, {3.15, 'h'}, {3.45, 'S'}},
        {{0, 'K'}, {0.55, 'h'}, {1.2, 'S'}, {1.85, 'h'}, {2.4, 's'}, {2.9, 'K'}, {3.3, 'S'}},
        {{0, 'K'}, {0.8, 'S'}, {1.45, 'h'}, {2.3, 'h'}, {2.75, 'S'}, {3.6, 's'}},
        {{0, 'K'}, {0.4, 's'}, {0.9, 'h'}, {1.6, 'S'}, {2.65, 'h'}, {3.2, 'S'}, {3.7, 'h'}},
    };
    for (size_t b = 0; b < bars.size(); ++b)
        for (const double bpm : {96.0, 120.0})
        {
            const double beat = 60 / bpm;
            // The clip is exactly two bars of four beats, with no silence added, so its length is
            // a whole number of beats.
            MonoClip clip(8 * beat, 44100);
            // The seed moves on with each noise hit, across both repeats. The second bar's noise
            // therefore differs sample by sample from the first's, and the repeat has to be found
            // in the timing and character of the hits.
            uint32_t seed = 1;
            for (int repeat = 0; repeat < 2; ++repeat)
                for (const auto& hit : bars[b])
                {
                    // For example, the hit at beat 0.7 at 120 BPM falls at 0.35 s in the first bar
                    // and at (4 + 0.7) * 0.5 = 2.35 s in the second.
                    const double time = (4 * repeat + hit.beat) * beat;
                    if (hit.sound == 'K')
                        clip.kick(time, 0.6f);
                    else
                        clip.noise_hit(time,
                                       hit.sound == 'S'       ? 0.6f
                                           : hit.sound == 's' ? 0.25f
                                                              : 0.2f,
                                       hit.sound == 'h' ? 0.03 : 0.08, ++seed);
                }
            const auto estimate = estimate_kind_and_tempo(clip.view());
            EXPECT_TRUE(estimate.loop) << "bar " << b << " at " << bpm << " BPM";
            // An even count gives each of the two bars a whole number of beats. The count itself
            // is left open, as is the tempo.
            EXPECT_EQ(estimate.beats % 2, 0) << "bar " << b << " at " << bpm << " BPM";
        }
}

// Sustained material made to repeat, whose spectral envelope recurs on its beats, is a loop
// at its tempo though it has next to no onsets.
TEST(Tempo, ASustainedDroneThatRepeatsIsALoopAtItsTempo)
{
    struct Case
    {
        double bpm;
        int beats;
    };
    // The clips last from 2 s (4 beats at 120 BPM) to nearly 7 s (16 at 140), so neither the
    // length nor the beat count is the same throughout.
    for (const auto& c : std::vector<Case>{{100, 8}, {120, 4}, {90, 8}, {140, 16}})
        for (const double rate : {44100.0, 48000.0})
        {
            const auto clip = fixtures::swelling_drone(
                c.bpm, c.beats, 1.0, [](double) { return 1.0; }, rate);
            const auto estimate = estimate_kind_and_tempo(clip.view());
            EXPECT_TRUE(estimate.loop) << c.bpm << " BPM at " << rate << " Hz";
            ASSERT_TRUE(estimate.bpm.has_value()) << c.bpm << " BPM at " << rate << " Hz";
            EXPECT_NEAR(*estimate.bpm, c.bpm, 0.01 * c.bpm) << rate << " Hz";
        }
}

// The same drone is a one-shot when it does not change, when it dies away into near
// silence, and when it starts from silence, so that its end does not run on into its start.
TEST(Tempo, ADroneThatDiesAwayStartsFromSilenceOrDoesNotChangeIsAOneShot)
{
    struct Case
    {
        const char* name;
        double depth;
        double (*level)(double);
        bool loop;
    };
    // The first row is the control. Each later row changes only the depth or only the level, so a
    // one-shot verdict there is due to that one change.
    const std::vector<Case> cases{
        {"made to repeat", 1.0, [](double) { return 1.0; }, true},
        {"steady", 0.0, [](double) { return 1.0; }, false},
        {"dying away", 1.0, [](double t) { return std::exp(-t / 0.6); }, false},
        {"fading in", 1.0, [](double t) { return std::min(1.0, t / 0.6); }, false},
    };
    for (const auto& c : cases)
    {
        // With 100 BPM and 8 beats, all the clips last 4.8 s, a length that fits a loop; the
        // verdict must come from the sound.
        const auto clip = fixtures::swelling_drone(100, 8, c.depth, c.level);
        EXPECT_EQ(estimate_kind_and_tempo(clip.view()).loop, c.loop) << c.name;
    }
}

// Either way to a loop needs all its cues: one missing makes a one-shot.
TEST(Tempo, EitherWayToALoopNeedsEachOfItsCues)
{
    // This set can pass only by its hits: its end level of -60 and seam of 20 lie well beyond the
    // -30 and 4 that spoil the other way below. The second set in turn fills in no hit cue.
    LoopCues hits_recur;
    hits_recur.beats = 8;
    hits_recur.tempo_likelihood = 0.8;
    hits_recur.hits = 12;
    hits_recur.hit_recurrence = 0.4;
    hits_recur.share_with_hits = 1;
    hits_recur.share_sustained = 0.75;
    hits_recur.end_level_db = -60;
    hits_recur.seam = 20;
    LoopCues made_to_repeat;
    made_to_repeat.beats = 8;
    made_to_repeat.tempo_likelihood = 0.8;
    made_to_repeat.envelope_recurrence = 0.4;
    made_to_repeat.share_sustained = 1;
    made_to_repeat.end_level_db = -3;
    made_to_repeat.seam = 1;
    // Both sets must be loops while intact, or the refusals below would prove nothing about the
    // cue taken away.
    ASSERT_TRUE(is_loop(hits_recur));
    ASSERT_TRUE(is_loop(made_to_repeat));

    struct Case
    {
        const char* name;
        LoopCues cues;
        void (*take_away)(LoopCues&);
    };
    // Each row leaves a gap between a value that passes and one that fails, such as 12 hits
    // against 3 or a recurrence of 0.4 against 0.1. A limit can be tuned inside its gap without
    // touching this test; moving it outside fails here.
    const std::vector<Case> cases{
        {"too few hits", hits_recur, [](LoopCues& c) { c.hits = 3; }},
        {"hits recur weakly", hits_recur, [](LoopCues& c) { c.hit_recurrence = 0.1; }},
        {"hits at an unusual tempo", hits_recur, [](LoopCues& c) { c.tempo_likelihood = 0.2; }},
        {"hits in few eighths", hits_recur, [](LoopCues& c) { c.share_with_hits = 0.5; }},
        {"hits dying away", hits_recur, [](LoopCues& c) { c.share_sustained = 0.5; }},
        {"no beat count", hits_recur, [](LoopCues& c) { c.beats = 0; }},
        {"envelope recurs weakly", made_to_repeat, [](LoopCues& c) { c.envelope_recurrence = 0.05; }},
        {"ends quietly", made_to_repeat, [](LoopCues& c) { c.end_level_db = -30; }},
        {"end jumps to the start", made_to_repeat, [](LoopCues& c) { c.seam = 4; }},
        {"drone dying away", made_to_repeat, [](LoopCues& c) { c.share_sustained = 0.5; }},
    };
    // Taken by value because take_away alters the cues in place and the table is const.
    for (auto c : cases)
    {
        c.take_away(c.cues);
        EXPECT_FALSE(is_loop(c.cues)) << c.name;
    }
}

// Audio no one should send: every rhythm function gives a valid answer, in time linear in
// the audio's length.
TEST(Rhythm, HostileAudioGivesValidResults)
{
    struct Case
    {
        const char* name;
        double seconds;
        double rate;
        // False demands a one-shot. True demands nothing: either verdict is accepted, as long as
        // the other checks hold.
        bool may_be_loop;
        void (*fill)(MonoClip&);
    };
    const std::vector<Case> cases{
        {"0 frames", 0, 44100, false, [](MonoClip&) {}},
        {"NaN", 2, 44100, false,
         [](MonoClip& c) { c.samples.assign(c.samples.size(), std::numeric_limits<float>::quiet_NaN()); }},
        {"infinite", 2, 44100, false,
         [](MonoClip& c) {
             // Infinities of both signs, so that adding samples together gives NaN and not just
             // infinity.
             for (size_t i = 0; i < c.samples.size(); ++i)
                 c.samples[i] = (i % 3 == 0 ? 1 : -1) * std::numeric_limits<float>::infinity();
         }},
        {"10 minutes", 600, 22050, false,
         [](MonoClip& c) {
             // This makes 1200 evenly spaced clicks in over 13 million samples. The pulse is as
             // regular as a beat at 120 BPM, yet a clip this long must not be called a loop.
             for (double t = 0; t < 600; t += 0.5)
                 c.click(t, 0.5f);
         }},
        {"192 kHz", 2, 192000, true, [](MonoClip& c) { c.noise_hit(0.1, 0.5f, 0.05, 1); }},
        {"DC", 2, 44100, false, [](MonoClip& c) { c.samples.assign(c.samples.size(), 0.7f); }},
        {"full-scale noise", 3, 44100, true,
         [](MonoClip& c) {
             // The fixed seed gives the same noise on every run, so a failure can be repeated.
             std::minstd_rand random(5);
             std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
             for (auto& sample : c.samples)
                 sample = noise(random);
         }},
        {"a single click", 1, 44100, false, [](MonoClip& c) { c.click(0.25, 1.0f); }},
    };
    for (const auto& c : cases)
    {
        MonoClip clip(c.seconds, c.rate);
        c.fill(clip);
        const auto onsets = detect_onsets(clip.view());
        for (size_t i = 0; i < onsets.size(); ++i)
        {
            // An onset may lie up to 0.05 s past the end. With 0 frames that still bounds any
            // onset to the first 0.05 s.
            EXPECT_TRUE(onsets[i].time >= 0 && onsets[i].time <= clip.seconds() + 0.05) << c.name;
            EXPECT_TRUE(onsets[i].strength >= 0 && onsets[i].strength <= 1) << c.name;
            // Times must strictly increase, so two onsets at the same moment fail as well as
            // onsets out of order.
            if (i > 0)
                EXPECT_GT(onsets[i].time, onsets[i - 1].time) << c.name;
        }
        const auto estimate = estimate_kind_and_tempo(clip.view());
        if (!c.may_be_loop)
            EXPECT_FALSE(estimate.loop) << c.name;
        // A tempo is present exactly when the clip is a loop; callers may test either one.
        EXPECT_EQ(estimate.loop, estimate.bpm.has_value()) << c.name;
        // A loop's tempo is its likeliest one and not a separate figure. For a one-shot,
        // likeliest_bpm goes unchecked here.
        if (estimate.bpm)
            EXPECT_EQ(estimate.bpm, estimate.likeliest_bpm) << c.name;
        if (estimate.bpm)
            EXPECT_TRUE(*estimate.bpm >= slowest_loop_bpm && *estimate.bpm <= fastest_loop_bpm) << c.name;
        // The cues are checked for one-shots too. Silence, no frames or NaN input would otherwise
        // show up here, as a division by zero or the logarithm of zero does.
        const auto& cues = estimate.cues;
        for (const double cue : {cues.tempo_likelihood, cues.hit_recurrence, cues.envelope_recurrence,
                                 cues.share_with_hits, cues.share_sustained, cues.end_level_db, cues.seam})
            EXPECT_TRUE(std::isfinite(cue)) << c.name;
        // Without hints the full analysis has only the audio to go by, so it must agree with the
        // separate onset and estimate calls.
        const auto analysis = analyse_sample(clip.view(), {});
        EXPECT_EQ(analysis.onsets.size(), onsets.size()) << c.name;
        EXPECT_EQ(analysis.loop, estimate.loop) << c.name;
    }
}
} // namespace vantrel::analysis
