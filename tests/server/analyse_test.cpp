// "vantrel-server analyse": the samples an older analysis (or none) filled in are
// analysed from their stored audio, by several processes sharing one PostgreSQL database,
// and a claim that a stopped process left is taken again once it expires.
#include "ChildProcess.h"
#include "ServerHarness.h"
#include "TestPostgres.h"

#include "analysis/AnalysisVersion.h"
#include "domain/Clock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <map>
#include <regex>

namespace vantrel::testing
{
namespace
{
// A library on its own PostgreSQL database, its samples imported and then made as an
// older server left them: never analysed.
struct OlderLibrary
{
    explicit OlderLibrary(int samples)
    {
        for (int i = 0; i < samples; ++i)
            ids.push_back(harness.add_tone(fmt::format("Tone {:02}", i), 0.5, 100 + 20 * i).id);
        harness.add_tone("Groove_120bpm", 0.5, 90);
        harness.add_tone("Given Loop", 0.5, 95, 97.0); // a tempo given at import, not in the name
        database.execute("UPDATE samples SET analysis_version = NULL, loudness_lufs = NULL, bpm_source = NULL");
        database.execute("DELETE FROM sample_analysis");
    }

    std::vector<std::string> analyse(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> arguments{"analyse", "--database", database.url(), "--data-dir",
                                           harness.data_folder().string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    TestDatabase database;
    ServerHarness harness{{.adjust = [this](server::Settings& settings) { settings.database = database.url(); }}};
    std::vector<int64_t> ids;
};

// The names each "analysed" progress line of the outputs named, with how often.
std::map<std::string, int> analysed_names(const std::vector<std::string>& outputs)
{
    static const std::regex line(R"(\[\d+/\d+\] ([^:\n]+): analysed)");
    std::map<std::string, int> names;
    for (const auto& output : outputs)
        for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
            ++names[(*it)[1].str()];
    return names;
}
} // namespace

TEST(Analyse, TwoProcessesShareTheWorkAndTakeAgainAClaimAStoppedOneLeft)
{
    OlderLibrary library(6);
    auto& storage = library.harness.server().storage();
    // A worker that was killed after claiming the first sample: its claim expires in two
    // seconds, the claims of the two running workers only after thirty.
    const std::string lifetime = "30";
    library.database.execute(fmt::format("UPDATE samples SET analysis_claimed_at = {} WHERE id = {}",
                                         server::unix_ms_now() - 28'000, library.ids[0]));
    ASSERT_EQ(storage.analyses().unanalysed(analysis::analysis_version), 8);

    Child first(library.analyse({"--claim-lifetime", lifetime}));
    Child second(library.analyse({"--claim-lifetime", lifetime}));
    ASSERT_EQ(first.wait(), 0) << first.output;
    ASSERT_EQ(second.wait(), 0) << second.output;

    // Every sample once, the one the stopped worker held among them.
    const auto names = analysed_names({first.output, second.output});
    EXPECT_EQ(names.size(), 8u) << first.output << second.output;
    for (const auto& [name, times] : names)
        EXPECT_EQ(times, 1) << name << " was analysed " << times << " times\n" << first.output << second.output;
    EXPECT_NE(first.output.find("analysed, 0 failed; similar sounds regrouped"), std::string::npos) << first.output;
    EXPECT_EQ(storage.analyses().unanalysed(analysis::analysis_version), 0);
    for (const auto id : library.ids)
    {
        const auto stored = storage.analyses().find(id);
        EXPECT_EQ(stored->version, analysis::analysis_version) << id;
        EXPECT_TRUE(stored->sample.loudness_lufs) << id;
        EXPECT_EQ(stored->sample.kind, server::SampleKind::oneshot) << id;
    }
    // An older entry's tempo keeps where it came from: the name's, or the one given.
    const auto groove = storage.catalogue().search({.text = "Groove"}).items.at(0);
    EXPECT_EQ(groove.bpm, 120.0);
    EXPECT_EQ(groove.bpm_source, analysis::TempoSource::name);
    const auto given = storage.catalogue().search({.text = "Given"}).items.at(0);
    EXPECT_EQ(given.bpm, 97.0);
    EXPECT_EQ(given.bpm_source, analysis::TempoSource::given);
    EXPECT_EQ(given.kind, server::SampleKind::loop);
}

// A worker killed half-way keeps what it did; two others do the rest, its claims among
// it once they expire (aged here past the workers' lifetime, rather than waited for),
// each sample once; a run with nothing left to do says so.
TEST(Analyse, AKilledWorkerKeepsWhatItDidAndLeavesItsClaimsToTheOthers)
{
    OlderLibrary library(10);
    auto& storage = library.harness.server().storage();
    const std::vector<std::string> lifetime{"--claim-lifetime", "30"};
    {
        Child killed(library.analyse(lifetime));
        killed.read_until(std::regex(R"(\[1/12\] [^\n]*: analysed[^\n]*\n)"));
        kill(killed.pid, SIGKILL);
        killed.wait();
    }
    const auto left = storage.analyses().unanalysed(analysis::analysis_version);
    EXPECT_LT(left, 12);
    library.database.execute("UPDATE samples SET analysis_claimed_at = analysis_claimed_at - 60000 "
                             "WHERE analysis_claimed_at IS NOT NULL");

    Child first(library.analyse(lifetime));
    Child second(library.analyse(lifetime));
    ASSERT_EQ(first.wait(), 0) << first.output;
    ASSERT_EQ(second.wait(), 0) << second.output;
    const auto names = analysed_names({first.output, second.output});
    EXPECT_EQ(static_cast<int64_t>(names.size()), left) << first.output << second.output;
    for (const auto& [name, times] : names)
        EXPECT_EQ(times, 1) << name << " was analysed " << times << " times\n" << first.output << second.output;
    EXPECT_EQ(storage.analyses().unanalysed(analysis::analysis_version), 0);

    Child nothing(library.analyse());
    ASSERT_EQ(nothing.wait(), 0) << nothing.output;
    EXPECT_NE(nothing.output.find("0 analysed, 0 failed"), std::string::npos) << nothing.output;
}
} // namespace vantrel::testing
