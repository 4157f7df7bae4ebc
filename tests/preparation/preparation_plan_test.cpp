/*
 * Feeds plan_preparation pairs of settings, the applied and the wanted ones, together with whether
 * audio is loaded and two tempos, and compares the plan it returns with the expected flags. The
 * first test walks a table: each row copies its applied settings, edits the copy and compares the
 * whole plan, so a flag too many fails as surely as one missing. The second test looks at
 * envelope_only(), which must tell a plan with no work on the audio from one that merely records
 * settings. Nothing is decoded or played here; the plan is a plain value.
 */
#include "preparation/PreparationPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vantrel::testing
{
namespace
{
// Marks a missing tempo, for the host as well as for the stretched audio. NaN equals nothing, not
// even itself, so code that receives it can't detect it with ==.
constexpr double no_tempo = std::numeric_limits<double>::quiet_NaN();

// What makes this a one-shot is that loop stays empty.
SampleSettings one_shot()
{
    SampleSettings settings;
    settings.sample_id = 7;
    settings.audio_id = "a1";
    return settings;
}

// Keeps the audio_id of one_shot(), so a row can go from one to the other without calling for a
// load.
SampleSettings loop()
{
    auto settings = one_shot();
    settings.loop = LoopSettings{120.0f, 4.0f};
    return settings;
}

// A row states only its difference: change edits a copy of applied, and everything it leaves alone
// counts as unchanged.
struct PlanCase
{
    const char* name;
    SampleSettings applied;
    std::function<void(SampleSettings&)> change;
    bool audio_loaded;
    double host_bpm;
    // The tempo the loaded audio now has. With 120 here, a host at 140 asks for follow_tempo,
    // restretch and remake_sounds, while a host at 120, 0, 5000 or NaN asks for nothing.
    double stretched_bpm;
    PreparationPlan expected;
};

// The plan's flags, in order: record_only, unload, load, follow_tempo, restretch,
// remake_sounds, reverse.
PreparationPlan flags(bool record_only, bool unload, bool load, bool follow_tempo, bool restretch, bool remake,
                      bool reverse)
{
    // The seven bools fill the plan by position, so reordering the members of PreparationPlan
    // would still compile but change what the rows mean.
    return {record_only, unload, load, follow_tempo, restretch, remake, reverse};
}

// For rows where only the tempos can give a reason to work.
const auto same = [](SampleSettings&) {};
} // namespace

TEST(PreparationPlan, RedoesOnlyWhatAChangeNeeds)
{
    // Starting from reversed audio shows that reverse depends on more than its own setting: a
    // detune restretches and so needs the reverse again, while a new root note leaves it alone.
    auto reversed_one_shot = one_shot();
    reversed_one_shot.reversed = true;
    // Has no audio_id, as before the first sample is chosen. Its stretch is set to 1 so that a row
    // asking for 2 is a real change.
    SampleSettings nothing_applied;
    nothing_applied.stretch = 1.0f;

    // In these rows the work runs downhill: load and restretch come with remake_sounds, and
    // follow_tempo comes with restretch. The reverse doesn't hold, as a slice length going from 4
    // beats to 1 sets remake_sounds alone.
    const std::vector<PlanCase> cases{
        // New audio.
        {"new one-shot", nothing_applied, [](auto& s) { s = one_shot(); }, false, no_tempo, no_tempo,
         flags(0, 0, 1, 0, 0, 1, 0)},
        {"new one-shot stretched", nothing_applied, [](auto& s) { s = one_shot(), s.stretch = 2; }, false, no_tempo,
         no_tempo, flags(0, 0, 1, 0, 1, 1, 0)},
        {"new one-shot detuned and reversed", one_shot(),
         [](auto& s) { s.audio_id = "b2", s.detune = -3, s.reversed = true; }, true, no_tempo, no_tempo,
         flags(0, 0, 1, 0, 1, 1, 1)},
        {"new loop", one_shot(), [](auto& s) { s = loop(), s.audio_id = "b2"; }, true, no_tempo, no_tempo,
         flags(0, 0, 1, 0, 1, 1, 0)},
        {"new loop while the host plays at 90", one_shot(), [](auto& s) { s = loop(), s.audio_id = "b2"; }, true, 90,
         no_tempo, flags(0, 0, 1, 1, 1, 1, 0)},
        {"no sample any more", loop(), [](auto& s) { s.audio_id.clear(); }, true, 90, 120, flags(0, 1, 0, 0, 0, 0, 0)},
        // Before any audio, settings are only recorded.
        {"settings before any audio", nothing_applied,
         [](auto& s) { s.stretch = 2, s.reversed = true, s.loop = LoopSettings{}; }, false, 120, no_tempo,
         flags(1, 0, 0, 0, 0, 0, 0)},
        // The same one-shot.
        {"nothing changed", one_shot(), same, true, 128, no_tempo, flags(0, 0, 0, 0, 0, 0, 0)},
        {"envelope only", one_shot(),
         [](auto& s) {
             s.envelope = {1.0f, 2.0f};
         },
         true, no_tempo, no_tempo, flags(0, 0, 0, 0, 0, 0, 0)},
        {"reverse on", one_shot(), [](auto& s) { s.reversed = true; }, true, no_tempo, no_tempo,
         flags(0, 0, 0, 0, 0, 0, 1)},
        {"reverse off", reversed_one_shot, [](auto& s) { s.reversed = false; }, true, no_tempo, no_tempo,
         flags(0, 0, 0, 0, 0, 0, 1)},
        {"detune a reversed one-shot", reversed_one_shot, [](auto& s) { s.detune = 5; }, true, no_tempo, no_tempo,
         flags(0, 0, 0, 0, 1, 1, 1)},
        {"stretch", one_shot(), [](auto& s) { s.stretch = 0.5f; }, true, no_tempo, no_tempo,
         flags(0, 0, 0, 0, 1, 1, 0)},
        {"one-shot to loop", one_shot(),
         [](auto& s) {
             // Same audio, so no load. The stretch is redone even with no host tempo, and
             // follow_tempo stays off.
             s.loop = LoopSettings{100, 2};
         },
         true, no_tempo, no_tempo, flags(0, 0, 0, 0, 1, 1, 0)},
        // The same loop.
        {"loop to one-shot", loop(), [](auto& s) { s.loop.reset(); }, true, 120, 120, flags(0, 0, 0, 0, 1, 1, 0)},
        {"slice length", loop(), [](auto& s) { s.loop->slice_beats = 1; }, true, 120, 120, flags(0, 0, 0, 0, 0, 1, 0)},
        {"loop tempo", loop(), [](auto& s) { s.loop->bpm = 100; }, true, no_tempo, 120, flags(0, 0, 0, 0, 1, 1, 0)},
        {"loop detune", loop(), [](auto& s) { s.detune = 1; }, true, no_tempo, 120, flags(0, 0, 0, 0, 1, 1, 0)},
        {"loop stretch", loop(), [](auto& s) { s.stretch = 2; }, true, no_tempo, 120, flags(0, 0, 0, 0, 1, 1, 0)},
        {"host tempo moved", loop(), same, true, 140, 120, flags(0, 0, 0, 1, 1, 1, 0)},
        {"host tempo where it was", loop(), same, true, 120, 120, flags(0, 0, 0, 0, 0, 0, 0)},
        {"host tempo out of range", loop(), same, true, 5000, 120, flags(0, 0, 0, 0, 0, 0, 0)},
        {"host tempo zero", loop(), same, true, 0, 120, flags(0, 0, 0, 0, 0, 0, 0)},
        {"host tempo unknown", loop(), same, true, no_tempo, 120, flags(0, 0, 0, 0, 0, 0, 0)},
        {"NaN slice length", loop(), [](auto& s) { s.loop->slice_beats = NAN; }, true, 120, 120,
         flags(0, 0, 0, 0, 0, 1, 0)},
        // Where a loop is cut: sliced anew, neither decoded nor stretched again.
        {"slice mode", loop(), [](auto& s) { s.slice_mode = SliceMode::transients; }, true, 120, 120,
         flags(0, 0, 0, 0, 0, 1, 0)},
        {"sensitivity", loop(), [](auto& s) { s.sensitivity = 80; }, true, 120, 120, flags(0, 0, 0, 0, 0, 1, 0)},
        {"a marker moved", loop(),
         [](auto& s) {
             // Only the markers differ here; slice_mode stays as loop() left it, and the slices
             // are still made anew.
             s.markers = {0.25, 1.5};
         },
         true, 120, 120, flags(0, 0, 0, 0, 0, 1, 0)},
        {"sensitivity while the host tempo moved", loop(), [](auto& s) { s.sensitivity = 10; }, true, 140, 120,
         flags(0, 0, 0, 1, 1, 1, 0)},
        {"reverse a loop cut at markers", loop(),
         [](auto& s) { s.slice_mode = SliceMode::manual, s.markers = {1.0}, s.reversed = true; }, true, 120, 120,
         flags(0, 0, 0, 0, 0, 1, 1)},
        // A one-shot's trim and root: its sound anew.
        {"trim", one_shot(),
         [](auto& s) {
             s.trim = Trim{0.1, 0.5};
         },
         true, no_tempo, no_tempo, flags(0, 0, 0, 0, 0, 1, 0)},
        {"root note", one_shot(), [](auto& s) { s.root_note = 48; }, true, no_tempo, no_tempo,
         flags(0, 0, 0, 0, 0, 1, 0)},
        {"root note of a reversed one-shot", reversed_one_shot, [](auto& s) { s.root_note = 72; }, true, no_tempo,
         no_tempo, flags(0, 0, 0, 0, 0, 1, 0)},
    };
    for (const auto& test : cases)
    {
        // A copy, because the planner needs the untouched applied settings to compare with.
        auto wanted = test.applied;
        test.change(wanted);
        const auto plan = plan_preparation(test.applied, wanted, test.audio_loaded, test.host_bpm, test.stretched_bpm);
        // EXPECT rather than ASSERT, so one failing row doesn't hide the rows after it.
        EXPECT_EQ(plan, test.expected) << test.name;
    }
}

TEST(PreparationPlan, EnvelopeOnlyMeansNoPassOverTheAudio)
{
    auto wanted = loop();
    wanted.envelope = {0.5f, 0.5f};
    EXPECT_TRUE(plan_preparation(loop(), wanted, true, no_tempo, 120).envelope_only());
    // The envelope change from above is still in wanted; adding the reverse to it is enough to
    // make the answer false.
    wanted.reversed = true;
    EXPECT_FALSE(plan_preparation(loop(), wanted, true, no_tempo, 120).envelope_only());
    EXPECT_FALSE(plan_preparation(loop(), loop(), false, no_tempo, no_tempo).envelope_only()); // recorded, no audio
}
} // namespace vantrel::testing
