/*
 * Checks that the names of keys and tempo sources survive a round trip through their parsers, and
 * that other text is refused.
 */
#include "analysis/SampleAnalysis.h"

#include <gtest/gtest.h>

namespace vantrel::analysis
{
TEST(AnalysisNames, EveryKeyReadsBackAndOthersAreRefused)
{
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const bool minor : {false, true})
        {
            const MusicalKey key{tonic, minor};
            const auto parsed = parse_key(key_name(key));
            ASSERT_TRUE(parsed.has_value()) << key_name(key);
            EXPECT_EQ(parsed->tonic, tonic);
            EXPECT_EQ(parsed->minor, minor);
        }
    EXPECT_EQ(key_name({1, false}), "C# major");
    EXPECT_EQ(key_name({9, true}), "A minor");
    // Near misses: a missing or unknown mode, wrong case, a flat instead of the sharp spelling, a
    // doubled or trailing space, a note that does not exist.
    for (const char* bad : {"", "A", "a minor", "Db major", "A  minor", "A minor ", "H major", "A dorian"})
        EXPECT_FALSE(parse_key(bad).has_value()) << bad;
}

TEST(AnalysisNames, TempoSourcesReadBack)
{
    for (const auto source : {TempoSource::given, TempoSource::name, TempoSource::estimated})
        EXPECT_EQ(parse_tempo_source(tempo_source_name(source)), source);
    EXPECT_FALSE(parse_tempo_source("guessed").has_value());
}
} // namespace vantrel::analysis
