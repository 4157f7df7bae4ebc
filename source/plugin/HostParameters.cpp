/*
 * Builds the parameters a host can automate and translates between three forms of a setting: the
 * host's normalised 0..1, a plain value on a grid, and the fields of SampleSettings or
 * PlayerSettings. The constructor makes the parameters, hands them to the processor and keeps raw
 * pointers to them beside their grids. value() turns the stored number back into a plain one
 * through on_grid, while set and restore both end in set_normalised, which raises a flag for that
 * parameter while the change is announced. set_player and set_sample walk the ids and write those
 * for which the conversion functions return a value.
 */
#include "plugin/HostParameters.h"

#include "base/SettingRanges.h"

#include <cmath>
#include <functional>
#include <memory>

namespace vantrel
{
namespace
{
// Saved automation refers to parameters by key and version; a parameter added later takes
// a higher version, so projects made before keep their lanes.
constexpr int first_version = 1;
constexpr int slices_version = 2;
// Shared by the snapping function of the stretch range and by its entry in steps_per_unit, so that
// both round to the same grid.
constexpr double stretch_grid = 0.0001;

// Indexed by ParameterId, so the order must follow the enum; slice_beats, for one, finds
// "slice_length" at index 4.
constexpr std::array<std::string_view, parameter_count> keys = {
    "attack",   "release",   "detune",       "stretch", "slice_length", "reverse",     "gain",
    "velocity", "play_mode", "slice_voices", "quality", "slice_mode",   "sensitivity",
};

int index_of(ParameterId id)
{
    return static_cast<int>(id);
}

// Equal travel multiplies the value by an equal factor: from 1/64 to 64 the middle position gives
// 1/64 * exp(0.5 * ln 4096) = 1. The lowest value must be above zero, since the span is the
// logarithm of a ratio to it.
juce::NormalisableRange<float> logarithmic(float lowest, float highest, float grid)
{
    const float span = std::log(highest / lowest);
    return {lowest, highest,
            [span](float start, float, float normalised) { return start * std::exp(normalised * span); },
            [span](float start, float, float value) { return std::log(value / start) / span; },
            [grid](float start, float end, float value) {
                // Clamped after rounding, because the nearest grid point can lie outside an end
                // that is not itself on the grid.
                return juce::jlimit(start, end, std::round(value / grid) * grid);
            }};
}

// Seconds, with the first second on the first half of the travel.
juce::NormalisableRange<float> envelope_time()
{
    juce::NormalisableRange<float> range(0.0f, limits::envelope_max_seconds, 0.0001f);
    range.setSkewForCentre(1.0f);
    return range;
}

juce::ParameterID parameter_id(ParameterId id)
{
    // Compares positions in the enum, so an id placed after slice_mode gets the second version
    // too. Moving an id across that boundary would change its version and so its identity to
    // hosts.
    const int version = index_of(id) >= index_of(ParameterId::slice_mode) ? slices_version : first_version;
    return {juce::String(std::string(parameter_key(id))), version};
}

// A number shown with a fixed count of decimals, or as text(value) when one is given.
std::unique_ptr<juce::AudioParameterFloat> number(ParameterId id, const char* name,
                                                  juce::NormalisableRange<float> range, float fallback,
                                                  const char* label, int digits,
                                                  std::function<juce::String(float)> text = {})
{
    // Captures digits by value, because the parameter keeps the function long after this call has
    // returned.
    if (!text)
        text = [digits](float value) { return juce::String(value, digits); };
    const auto attributes = juce::AudioParameterFloatAttributes().withLabel(label).withStringFromValueFunction(
        [text = std::move(text)](float value, int) { return text(value); });
    return std::make_unique<juce::AudioParameterFloat>(parameter_id(id), name, std::move(range), fallback, attributes);
}

std::unique_ptr<juce::AudioParameterChoice> choice(ParameterId id, const char* name, juce::StringArray choices)
{
    // The last argument makes the first entry the default, so the order of the choices also
    // decides the starting state.
    return std::make_unique<juce::AudioParameterChoice>(parameter_id(id), name, choices, 0);
}

// A choice of more than two, its values spread over 0..1 (0, 0.5, 1 for three): JUCE's LV2
// description gives a choice's range as its indices but its steps as 0..1, which an LV2
// host cannot match; here the two agree.
class SpreadChoice final : public juce::AudioParameterFloat
{
public:
    // Needs at least two choices, as the interval divides by their number less one. With three the
    // interval is 0.5, and a value of 0.5 gives index round(0.5 * 2) = 1, the second text.
    SpreadChoice(ParameterId id, const char* name, juce::StringArray choices)
        : juce::AudioParameterFloat(
            parameter_id(id), name, {0.0f, 1.0f, 1.0f / static_cast<float>(choices.size() - 1)}, 0.0f,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction([choices](float value, int) {
                return choices[juce::roundToInt(value * static_cast<float>(choices.size() - 1))];
            })),
          count(choices.size())
    {}
    // Together with getNumSteps, presents the float to hosts as a stepped control, with as many
    // steps as there are choices.
    bool isDiscrete() const override { return true; }
    int getNumSteps() const override { return count; }

private:
    const int count;
};
} // namespace

std::string_view parameter_key(ParameterId id)
{
    return keys[static_cast<size_t>(index_of(id))];
}

// Matches the whole key exactly, case included; an unknown key gives none, so the caller decides
// what to do with it.
std::optional<ParameterId> parameter_of_key(std::string_view key)
{
    for (int i = 0; i < parameter_count; ++i)
        if (keys[static_cast<size_t>(i)] == key)
            return static_cast<ParameterId>(i);
    return std::nullopt;
}

// This list decides what set_sample writes. An id missing here falls to the default and is skipped
// there, even if sample_setting knows it.
bool is_sample_parameter(ParameterId id)
{
    switch (id)
    {
        case ParameterId::attack:
        case ParameterId::release:
        case ParameterId::detune:
        case ParameterId::stretch:
        case ParameterId::slice_beats:
        case ParameterId::reverse:
        case ParameterId::slice_mode:
        case ParameterId::sensitivity: return true;
        default: return false;
    }
}

// The slice mode is halved so that enumerator values 0, 1 and 2 become 0, 0.5 and 1, the positions
// SpreadChoice shows and set_sample_setting reads back. An id that belongs to the player gives
// none.
std::optional<float> sample_setting(const SampleSettings& settings, ParameterId id)
{
    switch (id)
    {
        case ParameterId::attack: return settings.envelope.attack;
        case ParameterId::release: return settings.envelope.release;
        case ParameterId::detune: return settings.detune;
        case ParameterId::stretch: return settings.stretch;
        case ParameterId::slice_beats: return settings.loop ? std::optional(settings.loop->slice_beats) : std::nullopt;
        case ParameterId::reverse: return settings.reversed ? 1.0f : 0.0f;
        case ParameterId::slice_mode: return static_cast<float>(settings.slice_mode) / 2.0f;
        case ParameterId::sensitivity: return settings.sensitivity;
        default: return std::nullopt;
    }
}

void set_sample_setting(SampleSettings& settings, ParameterId id, float value)
{
    switch (id)
    {
        case ParameterId::attack: settings.envelope.attack = value; break;
        case ParameterId::release: settings.envelope.release = value; break;
        case ParameterId::detune: settings.detune = value; break;
        case ParameterId::stretch: settings.stretch = value; break;
        case ParameterId::slice_beats:
            // Without a loop there is nowhere to keep the length, so the value is dropped and no
            // loop is created for it.
            if (settings.loop)
                settings.loop->slice_beats = value;
            break;
        case ParameterId::reverse: settings.reversed = value >= 0.5f; break;
        case ParameterId::slice_mode:
            // The thresholds lie midway between the positions 0, 0.5 and 1, so a value slightly
            // off still picks the nearest mode: 0.6 gives transients, 0.8 manual.
            settings.slice_mode = value >= 0.75f ? SliceMode::manual
                : value >= 0.25f                 ? SliceMode::transients
                                                 : SliceMode::beats;
            break;
        case ParameterId::sensitivity: settings.sensitivity = value; break;
        default: break;
    }
}

// The none returned for a sample parameter is what lets set_player pass over it. The two-way
// settings come out as 0 or 1, matching the choice indices made in the constructor.
std::optional<float> player_setting(const PlayerSettings& player, ParameterId id)
{
    switch (id)
    {
        case ParameterId::gain: return player.gain_db;
        case ParameterId::velocity: return player.velocity_percent;
        case ParameterId::play_mode: return player.play_mode == PlayMode::to_end ? 1.0f : 0.0f;
        case ParameterId::slice_voices: return player.slice_voices == SliceVoices::mono ? 1.0f : 0.0f;
        case ParameterId::quality: return player.quality == Quality::high ? 1.0f : 0.0f;
        default: return std::nullopt;
    }
}

// Reverses player_setting: a two-way setting switches at 0.5, and an id that belongs to the sample
// leaves the player unchanged.
void set_player_setting(PlayerSettings& player, ParameterId id, float value)
{
    switch (id)
    {
        case ParameterId::gain: player.gain_db = value; break;
        case ParameterId::velocity: player.velocity_percent = value; break;
        case ParameterId::play_mode: player.play_mode = value >= 0.5f ? PlayMode::to_end : PlayMode::gate; break;
        case ParameterId::slice_voices:
            player.slice_voices = value >= 0.5f ? SliceVoices::mono : SliceVoices::poly;
            break;
        case ParameterId::quality: player.quality = value >= 0.5f ? Quality::high : Quality::standard; break;
        default: break;
    }
}

HostParameters::HostParameters(juce::AudioProcessor& processor)
{
    // Filled by id and only then added in a loop, so the host's order follows the enum and not the
    // order of the statements below. Every slot must be filled, since that loop dereferences each
    // one.
    std::array<std::unique_ptr<juce::RangedAudioParameter>, parameter_count> made;
    made[index_of(ParameterId::attack)] =
        number(ParameterId::attack, "Attack", envelope_time(), limits::default_attack, "s", 3);
    made[index_of(ParameterId::release)] =
        number(ParameterId::release, "Release", envelope_time(), limits::default_release, "s", 3);
    made[index_of(ParameterId::detune)] =
        number(ParameterId::detune, "Detune", {-limits::detune_max_semitones, limits::detune_max_semitones, 0.01f},
               limits::default_detune, "st", 2);
    made[index_of(ParameterId::stretch)] =
        number(ParameterId::stretch, "Stretch",
               logarithmic(limits::stretch_min, limits::stretch_max, static_cast<float>(stretch_grid)),
               limits::default_stretch, "x", 3);
    // On a grid of 1/64 beat, which every power of two from 1/64 to 64 is on.
    made[index_of(ParameterId::slice_beats)] =
        number(ParameterId::slice_beats, "Slice length",
               logarithmic(limits::slice_min_beats, limits::slice_max_beats, limits::slice_min_beats),
               limits::default_slice_beats, "beats", 3);
    made[index_of(ParameterId::reverse)] =
        std::make_unique<juce::AudioParameterBool>(parameter_id(ParameterId::reverse), "Reverse", false);
    // The bottom of the range is shown as "-inf" instead of its number; the stored value remains
    // the finite minimum.
    made[index_of(ParameterId::gain)] = number(
        ParameterId::gain, "Gain", {limits::gain_min_db, limits::gain_max_db, 0.01f}, limits::default_gain_db, "dB", 2,
        [](float value) { return value <= limits::gain_min_db ? juce::String("-inf") : juce::String(value, 2); });
    made[index_of(ParameterId::velocity)] =
        number(ParameterId::velocity, "Velocity", {0.0f, limits::velocity_max_percent, 0.1f},
               limits::default_velocity_percent, "%", 1);
    // In these three choices index 1 must stay "To end", "Mono" and "High", because player(),
    // player_setting and set_player_setting rely on that numbering.
    made[index_of(ParameterId::play_mode)] = choice(ParameterId::play_mode, "Play mode", {"Gate", "To end"});
    made[index_of(ParameterId::slice_voices)] = choice(ParameterId::slice_voices, "Slices", {"Poly", "Mono"});
    made[index_of(ParameterId::quality)] = choice(ParameterId::quality, "Quality", {"Standard", "High"});
    made[index_of(ParameterId::slice_mode)] = std::make_unique<SpreadChoice>(
        ParameterId::slice_mode, "Slice mode", juce::StringArray{"Beats", "Transients", "Manual"});
    made[index_of(ParameterId::sensitivity)] =
        number(ParameterId::sensitivity, "Sensitivity", {0.0f, limits::sensitivity_max_percent, 0.1f},
               limits::default_sensitivity_percent, "%", 1);

    for (size_t i = 0; i < made.size(); ++i)
    {
        // Rounding removes the single-precision error of the interval: 1 / 0.01f is not exactly
        // 100, but becomes so here. The two logarithmic ranges carry no interval, so what this
        // line gives them is unusable until replaced after the loop.
        steps_per_unit[i] = std::round(1.0 / made[i]->getNormalisableRange().interval);
        // The pointer is taken before release() empties the unique_ptr. From then on the processor
        // owns the parameter, and this object must not be used after the processor has deleted it.
        parameters[i] = made[i].get();
        processor.addParameter(made[i].release());
    }
    // The logarithmic ranges keep their grid in their snapping function: an interval
    // would tell hosts of thousands of steps.
    steps_per_unit[static_cast<size_t>(index_of(ParameterId::stretch))] = 1.0 / stretch_grid;
    steps_per_unit[static_cast<size_t>(index_of(ParameterId::slice_beats))] = 1.0 / limits::slice_min_beats;
}

juce::RangedAudioParameter& HostParameters::parameter(ParameterId id) const
{
    return *parameters[static_cast<size_t>(index_of(id))];
}

float HostParameters::value(ParameterId id) const noexcept
{
    return on_grid(id, parameter(id).getValue());
}

// JUCE snaps in single precision, which lands a step such as 0.3 s one float below the
// 0.3 the page sent; snapped again in double, a value on the grid reads back as written.
float HostParameters::on_grid(ParameterId id, float normalised) const noexcept
{
    // Every grid is a whole fraction of one (1/100 dB, 1/64 beat...), and every range
    // starts on its grid.
    const auto& p = parameter(id);
    // Worked through for an attack on a grid of 10000 steps a second: 0.29999998 * 10000 rounds to
    // 3000, and 3000 / 10000 cast to float is the same 0.3f a caller would write.
    const double per_unit = steps_per_unit[static_cast<size_t>(index_of(id))];
    return static_cast<float>(std::round(static_cast<double>(p.convertFrom0to1(normalised)) * per_unit) / per_unit);
}

// The casts are unchecked and depend on the types the constructor made: floats for gain and
// velocity, choices for the other three. Changing a type there means changing it here. The fields
// are read one after another, not as one snapshot.
PlayerSettings HostParameters::player() const noexcept
{
    PlayerSettings player;
    player.gain_db = static_cast<const juce::AudioParameterFloat&>(parameter(ParameterId::gain)).get();
    player.velocity_percent = static_cast<const juce::AudioParameterFloat&>(parameter(ParameterId::velocity)).get();
    const auto index = [this](ParameterId id) {
        return static_cast<const juce::AudioParameterChoice&>(parameter(id)).getIndex();
    };
    player.play_mode = index(ParameterId::play_mode) == 1 ? PlayMode::to_end : PlayMode::gate;
    player.slice_voices = index(ParameterId::slice_voices) == 1 ? SliceVoices::mono : SliceVoices::poly;
    player.quality = index(ParameterId::quality) == 1 ? Quality::high : Quality::standard;
    return player;
}

// Takes the same route as a stored value, to 0..1 and back, so the result can be compared with
// what value() returns.
float HostParameters::snapped(ParameterId id, float value) const noexcept
{
    return on_grid(id, parameter(id).convertTo0to1(value));
}

bool HostParameters::holds(ParameterId id, float value) const noexcept
{
    const float held = this->value(id);
    const float wanted = snapped(id, value);
    // The tolerance is relative above 1 and absolute below it: 0.00005 for a wanted 50, but
    // 0.000001 for 0.01. It absorbs rounding left by the trip through 0..1.
    return std::abs(held - wanted) <= 1e-6f * std::max(1.0f, std::abs(wanted));
}

// Compares in normalised form, after convertTo0to1 has bounded and snapped the value, so setting
// what is already held tells the host nothing. restore leaves this test out on purpose of its
// callers' need for a notification.
void HostParameters::set(ParameterId id, float value)
{
    const float normalised = parameter(id).convertTo0to1(value);
    if (parameter(id).getValue() != normalised)
        set_normalised(id, normalised);
}

void HostParameters::set_normalised(ParameterId id, float normalised)
{
    // The flag must be up before the call and down only after it, because listeners run inside
    // setValueNotifyingHost and ask setting_itself from there. One flag per parameter keeps
    // changes to the others distinguishable.
    auto& own = own_change[static_cast<size_t>(index_of(id))];
    own = true;
    parameter(id).setValueNotifyingHost(normalised);
    own = false;
}

bool HostParameters::setting_itself(ParameterId id) const noexcept
{
    return own_change[static_cast<size_t>(index_of(id))].load();
}

void HostParameters::restore(ParameterId id, float value)
{
    restore_normalised(id, parameter(id).convertTo0to1(value));
}

void HostParameters::restore_normalised(ParameterId id, float normalised)
{
    // Bounds a normalised number handed in directly; one that comes through restore is already
    // within 0..1.
    set_normalised(id, juce::jlimit(0.0f, 1.0f, normalised));
}

// Goes through set, so only parameters whose value differs are announced to the host.
void HostParameters::set_player(const PlayerSettings& player)
{
    for (int i = 0; i < parameter_count; ++i)
        if (const auto setting = player_setting(player, static_cast<ParameterId>(i)))
            set(static_cast<ParameterId>(i), *setting);
}

// For a one-shot sample_setting gives no slice length, so that parameter keeps the value it had.
void HostParameters::set_sample(const SampleSettings& settings)
{
    for (int i = 0; i < parameter_count; ++i)
        if (const auto id = static_cast<ParameterId>(i); is_sample_parameter(id))
            if (const auto setting = sample_setting(settings, id))
                set(id, *setting);
}
} // namespace vantrel
