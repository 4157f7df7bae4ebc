/*
 * Checks that a number is read as a tempo only beside "bpm", in either case, with or without a
 * separator or decimals, and that 1234 and 5 are refused.
 */
#include "analysis/TempoInName.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vantrel::analysis
{
TEST(TempoInName, ReadsTheTempoANameCarries)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"Drums_120bpm", 120.0}, {"Bass 90 BPM", 90.0},      {"arp-174-bpm", 174.0},         {"loop_96.5bpm", 96.5},
        {"Kick", std::nullopt},  {"808 Kick", std::nullopt}, {"take 1234bpm", std::nullopt}, {"x 5 bpm", std::nullopt}};
    for (const auto& [name, bpm] : cases)
        EXPECT_EQ(tempo_in_name(name), bpm) << name;
}
} // namespace vantrel::analysis
