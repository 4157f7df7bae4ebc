/*
 * Holds the JSON file of setting ranges against the constants in limits, one key at a time. The
 * entry counts are compared first, which catches a key that only the file has; the loop then
 * catches a key that only the list has, or a value that differs. A new setting therefore needs a
 * row in the list as well as an entry in the file.
 */
#include "base/SettingRanges.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <utility>
#include <vector>

namespace vantrel::testing
{
namespace
{
// The page reads its ranges from the same file; a setting changed on one side only
// fails here.
TEST(SettingRanges, ThePagesFileHoldsThePluginsRangesAndDefaults)
{
    // The macro must expand to a string literal, because it is joined to the path at compile time.
    std::ifstream file(VANTREL_SOURCE_DIR "/source/base/setting-ranges.json");
    ASSERT_TRUE(file.is_open());
    const auto shared = nlohmann::json::parse(file);
    using namespace limits;
    const std::vector<std::pair<const char*, double>> ours = {
        {"envelopeMaxSeconds", envelope_max_seconds},
        {"detuneMaxSemitones", detune_max_semitones},
        {"stretchMin", stretch_min},
        {"stretchMax", stretch_max},
        {"tempoMinBpm", tempo_min_bpm},
        {"tempoMaxBpm", tempo_max_bpm},
        {"sliceMinBeats", slice_min_beats},
        {"sliceMaxBeats", slice_max_beats},
        {"gainMinDb", gain_min_db},
        {"gainMaxDb", gain_max_db},
        {"velocityMaxPercent", velocity_max_percent},
        {"previewGainMaxDb", preview_gain_max_db},
        {"defaultAttack", default_attack},
        {"defaultRelease", default_release},
        {"defaultDetune", default_detune},
        {"defaultStretch", default_stretch},
        {"defaultTempoBpm", default_tempo_bpm},
        {"defaultSliceBeats", default_slice_beats},
        {"defaultGainDb", default_gain_db},
        {"defaultVelocityPercent", default_velocity_percent},
        {"sensitivityMaxPercent", sensitivity_max_percent},
        {"rootNoteMax", root_note_max},
        {"markersMax", markers_max},
        {"defaultSensitivityPercent", default_sensitivity_percent},
        {"defaultRootNote", default_root_note},
    };
    // A wrong count does not end the test, so the loop still names the key at fault.
    EXPECT_EQ(shared.size(), ours.size()) << "a value in the file the plug-in does not check";
    for (const auto& [key, value] : ours)
    {
        // Stops here because at() would throw on a missing key.
        ASSERT_TRUE(shared.contains(key)) << key;
        // Compared as the plug-in holds it: a float setting as a float.
        EXPECT_EQ(static_cast<float>(shared.at(key).get<double>()), static_cast<float>(value)) << key;
    }
}
} // namespace
} // namespace vantrel::testing
