#pragma once

#include "playback/PlaybackSettings.h"
#include "preparation/SampleSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <string_view>

namespace vantrel
{
// The controls a host can automate, map and show. The order is the host's parameter order.
enum class ParameterId
{
    attack,
    release,
    detune,
    stretch,
    slice_beats, // the saved key stays "slice_length"
    reverse,
    gain,
    velocity,
    play_mode,
    slice_voices,
    quality,
    // Version 2, after the first release's.
    slice_mode,
    sensitivity,
};
inline constexpr int parameter_count = 13;

// The stable key a parameter is known by to hosts, saved automation and the page.
std::string_view parameter_key(ParameterId id);
std::optional<ParameterId> parameter_of_key(std::string_view key);

// The parameters that mirror a sample's settings; they re-prepare or reach the sounds.
// Known by id: those added later stand after the instrument's.
bool is_sample_parameter(ParameterId id);
// A sample parameter's value in settings; none for the slice length of a one-shot.
std::optional<float> sample_setting(const SampleSettings& settings, ParameterId id);
// Sets a sample parameter's value in settings (a one-shot keeps no slice length).
void set_sample_setting(SampleSettings& settings, ParameterId id, float value);

// An instrument-wide parameter's value in the player settings.
std::optional<float> player_setting(const PlayerSettings& player, ParameterId id);
// Sets an instrument-wide parameter's value in the player settings.
void set_player_setting(PlayerSettings& player, ParameterId id, float value);

// The parameters, owned by the processor they are added to. Values are plain: seconds,
// semitones, dB, percent; 0/1 for the switch; the index of a choice of two; 0, 0.5, 1 for
// the slice mode (beats, transients, manual).
class HostParameters
{
public:
    // Message thread (construction): adds every parameter to the processor.
    explicit HostParameters(juce::AudioProcessor& processor);

    // Any thread, wait-free.
    float value(ParameterId id) const noexcept;
    PlayerSettings player() const noexcept;

    // A value as the parameter holds it: bounded and on its grid.
    float snapped(ParameterId id, float value) const noexcept;
    // True when the parameter holds value (once snapped).
    bool holds(ParameterId id, float value) const noexcept;

    // Message thread: the host is told each change (no gesture).
    void set(ParameterId id, float value);
    void set_player(const PlayerSettings& player);
    void set_sample(const SampleSettings& settings);
    // Message thread, restoring a state: the host is told the value even when the
    // parameter holds it already, since the host's own copy may differ (an LV2 host hears
    // of values only from the plug-in).
    void restore(ParameterId id, float value);
    void restore_normalised(ParameterId id, float normalised);

    juce::RangedAudioParameter& parameter(ParameterId id) const;

    // Any thread, wait-free: true while the plug-in itself sets the parameter (the calls
    // above, on the message thread), so a listener tells those changes from the host's.
    bool setting_itself(ParameterId id) const noexcept;

private:
    void set_normalised(ParameterId id, float normalised);
    float on_grid(ParameterId id, float normalised) const noexcept;

    std::array<juce::RangedAudioParameter*, parameter_count> parameters{};
    std::array<std::atomic<bool>, parameter_count> own_change{};
    std::array<double, parameter_count> steps_per_unit{};
};
} // namespace vantrel
