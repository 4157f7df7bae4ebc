#include "playback/SliceLayout.h"

#include <gtest/gtest.h>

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
