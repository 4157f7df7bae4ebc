#include "playback/SliceLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vantrel
{
namespace
{
// Which slice each note of the keyboard plays, -1 for none.
std::vector<int> slice_of_each_note(const std::vector<SlicePlan>& slices)
{
    std::vector<int> owner(128, -1);
    for (size_t i = 0; i < slices.size(); ++i)
        for (const uint8_t note : slices[i].notes)
        {
            EXPECT_EQ(owner[note], -1) << "note " << int(note) << " belongs to two slices";
            owner[note] = static_cast<int>(i);
        }
    return owner;
}

TEST(SliceLayout, FourBeatSlicesAt120Bpm)
{
    const auto slices = plan_loop_slices(352800, 44100, 120, 4, 60);
    ASSERT_EQ(slices.size(), 4u);
    for (size_t i = 0; i < slices.size(); ++i)
    {
        EXPECT_EQ(slices[i].start_sample, i * 88200);
        EXPECT_EQ(slices[i].playable_length, 352800 - i * 88200);
        EXPECT_EQ(slices[i].notes.size(), 32u);
    }
    for (const uint8_t note : slices[0].notes)
        EXPECT_EQ((note + 128 - 60) % 4, 0) << int(note);
}

TEST(SliceLayout, EightSlicesWrapAroundTheKeyboard)
{
    const auto slices = plan_loop_slices(8 * 22050, 44100, 120, 1, 60);
    ASSERT_EQ(slices.size(), 8u);
    const auto owner = slice_of_each_note(slices);
    for (int note = 60; note <= 67; ++note)
        EXPECT_EQ(owner[note], note - 60);
    EXPECT_EQ(owner[68], 0);
    EXPECT_EQ(owner[0], 4);
    EXPECT_EQ(owner[59], 7);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(owner[note], ((note - 60 + 128) % 128) % 8) << note;
}

// Slices past the 128th would get no note: they are not made at all, however many
// the tempo asks for.
TEST(SliceLayout, OnlySlicesThatGetANoteAreMade)
{
    // 200 slices of 100 samples at 1 step each.
    const double bpm = 60.0 * 44100 / 100;
    const auto slices = plan_loop_slices(200 * 100, 44100, bpm, 1, 60);
    ASSERT_EQ(slices.size(), 128u);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_EQ(slices[i].notes.size(), 1u) << i;
    EXPECT_EQ(slices.back().start_sample, 127u * 100);
    EXPECT_EQ(slices.back().playable_length, 200u * 100 - 127 * 100);
    // A minute of audio cut into the shortest slices still makes 128 sounds.
    EXPECT_EQ(plan_loop_slices(60 * 44100, 44100, 999, 1.0 / 16, 60).size(), 128u);
}

struct ShortTailCase
{
    double sample_rate;
    uint64_t tail;
    size_t expected_slices;
};

class SliceLayoutTail : public ::testing::TestWithParam<ShortTailCase>
{
};

// The last slice is made only when at least 2 ms of audio are left for it.
TEST_P(SliceLayoutTail, ShortLastSliceIsDropped)
{
    const auto& test = GetParam();
    const auto slice_length = static_cast<uint64_t>(test.sample_rate / 2); // 1 beat at 120
    const auto slices = plan_loop_slices(2 * slice_length + test.tail, test.sample_rate, 120, 1, 60);
    EXPECT_EQ(slices.size(), test.expected_slices);
}

INSTANTIATE_TEST_SUITE_P(Tails, SliceLayoutTail,
                         ::testing::Values(ShortTailCase{44100, 87, 2}, ShortTailCase{44100, 88, 3},
                                           ShortTailCase{48000, 95, 2}, ShortTailCase{48000, 96, 3}),
                         [](const auto& info) {
                             return "Tail" + std::to_string(info.param.tail) + "At"
                                 + std::to_string(static_cast<int>(info.param.sample_rate));
                         });

TEST(SliceLayout, NoSlicesWhenTheSliceIsTooShort)
{
    EXPECT_TRUE(plan_loop_slices(44100, 44100, 120, 0, 60).empty());
    // 0.001 beats at 120 BPM is about 22 samples, under 2 ms.
    EXPECT_TRUE(plan_loop_slices(44100, 44100, 120, 0.001, 60).empty());
    EXPECT_TRUE(plan_loop_slices(0, 44100, 120, 4, 60).empty());
}

TEST(SliceLayout, UnusableTempoMakesOneSliceForEveryNote)
{
    for (const double bpm : {0.0, std::nan(""), -120.0})
    {
        const auto slices = plan_loop_slices(1000, 44100, bpm, 4, 60);
        ASSERT_EQ(slices.size(), 1u) << bpm;
        EXPECT_EQ(slices[0].start_sample, 0u);
        EXPECT_EQ(slices[0].playable_length, 1000u);
        EXPECT_EQ(slices[0].notes.size(), 128u);
    }
}
} // namespace
} // namespace vantrel

namespace vantrel
{
namespace
{
std::vector<uint64_t> starts_of(const std::vector<SlicePlan>& slices)
{
    std::vector<uint64_t> starts;
    for (const auto& slice : slices)
        starts.push_back(slice.start_sample);
    return starts;
}

TEST(SliceLayout, SlicesAtGivenStartsEndWhereTheNextBegins)
{
    // In any order, with the start of the audio added; each plays on to the audio's end.
    const auto slices = plan_slices_at(44100, 44100, {30000, 10000, 22050}, 60);
    EXPECT_EQ(starts_of(slices), (std::vector<uint64_t>{0, 10000, 22050, 30000}));
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[0].end_sample, 10000u);
    EXPECT_EQ(slices[3].end_sample, 44100u);
    EXPECT_EQ(slices[1].playable_length, 44100u - 10000u);
    // Notes as the equal slices get them: from the root up, wrapping round the keyboard.
    EXPECT_EQ(slices[0].notes.count(60), 1u);
    EXPECT_EQ(slices[1].notes.count(61), 1u);
    EXPECT_EQ(slices[3].notes.count(63), 1u);
    EXPECT_EQ(slices[0].notes.count(64), 1u);
    const auto owner = slice_of_each_note(slices);
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0) << "every key plays a slice";
}

TEST(SliceLayout, StartsTooCloseOrOutsideTheAudioAreDropped)
{
    // Under 2 ms after the one before (88 samples at 44.1 kHz), at or past the end, or
    // less than 2 ms before it.
    const auto slices = plan_slices_at(44100, 44100, {0, 50, 1000, 1040, 44050, 44100, 90000}, 60);
    EXPECT_EQ(starts_of(slices), (std::vector<uint64_t>{0, 1000}));
    EXPECT_TRUE(plan_slices_at(0, 44100, {}, 60).empty());
}

TEST(SliceLayout, NoMoreThanOneSliceForEachKey)
{
    std::vector<uint64_t> starts;
    for (uint64_t i = 1; i < 300; ++i)
        starts.push_back(i * 1000);
    const auto slices = plan_slices_at(400000, 44100, starts, 60);
    ASSERT_EQ(slices.size(), 128u);
    for (const auto& slice : slices)
        EXPECT_EQ(slice.notes.size(), 1u);
}

TEST(SliceLayout, EqualBeatsEndWhereTheNextSliceBegins)
{
    const auto slices = plan_loop_slices(352800, 44100, 120, 4, 60);
    ASSERT_EQ(slices.size(), 4u);
    for (size_t i = 0; i < slices.size(); ++i)
        EXPECT_EQ(slices[i].end_sample, (i + 1) * 88200);
}

// A moment of the source in audio made from it: stretched 120 -> 128 BPM (the audio
// 15/16 as long) and reversed.
TEST(SliceLayout, SourceTimeFollowsTheStretchAndTheReverse)
{
    const double rate = 48000;
    const double ratio = 120.0 / 128.0;
    const uint64_t frames = static_cast<uint64_t>(4.0 * rate * ratio);
    const double one_ms = rate / 1000.0;
    const struct
    {
        double seconds;
        bool reversed;
        double expected; // samples
    } rows[] = {
        {0.5, false, 0.5 * rate * ratio},
        {2.0, false, 2.0 * rate * ratio},
        {0.5, true, static_cast<double>(frames) - 0.5 * rate * ratio},
        {3.75, true, static_cast<double>(frames) - 3.75 * rate * ratio},
        {0.0, true, static_cast<double>(frames)},
        {10.0, false, static_cast<double>(frames)}, // past the end: the end
    };
    for (const auto& row : rows)
    {
        const auto at = position_in_played_audio(row.seconds, rate, ratio, row.reversed, frames);
        EXPECT_NEAR(static_cast<double>(at), row.expected, one_ms) << row.seconds << (row.reversed ? " reversed" : "");
    }
}
} // namespace
} // namespace vantrel
