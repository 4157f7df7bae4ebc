#pragma once

#include "analysis/SampleAnalysis.h"
#include "preparation/SampleSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel
{
// What the page shows: whether a sample is loading, and the settings of the sample being
// loaded (the requested ones) or loaded (the applied ones), if any.
struct PageState
{
    bool loading = false;
    std::optional<SampleSettings> sample;
    PlayerSettings player;
    // Where the loop that plays is cut, and its source's length (0: not known).
    std::vector<double> slices;
    double duration = 0.0;
};

// The onsets found in a sample's audio: seconds in the source, each with its strength.
struct SampleOnsets
{
    std::string audio_id;
    std::vector<analysis::Onset> onsets;
};

// What a save of the loop's slices writes: one MIDI file, or the loop and each slice as
// WAV files.
enum class SaveKind
{
    midi,
    audio
};

// What the page may ask of the plug-in. Called on the socket thread (and page_state()
// also on the message thread); each call returns quickly and never waits for a
// preparation pass.
class PageCommands
{
public:
    virtual ~PageCommands() = default;
    virtual PageState page_state() = 0;
    // A new sample with default settings; a loop when it has a tempo. The root note is the
    // key that plays a one-shot at its own pitch.
    virtual void load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm, uint8_t root_note) = 0;
    // Seconds of the chosen sample's source audio; 0 while they are not known.
    virtual double chosen_duration() = 0;
    // The onsets of the loop that plays, once known, for a page that connects.
    virtual std::optional<SampleOnsets> page_onsets() = 0;
    virtual void request_settings(SampleSettings settings) = 0;
    virtual void edit_settings(const std::function<void(SampleSettings&)>& change) = 0;
    // The instrument-wide settings, which the host's parameters hold.
    virtual void edit_player(const std::function<void(PlayerSettings&)>& change) = 0;
    // The page starts or ends dragging the control of a host parameter, named by its key.
    virtual void parameter_gesture(std::string_view key, bool active) = 0;
    // The page that was talking went away.
    virtual void page_left() = 0;
    // Plays a note in the next audio block.
    virtual void queue_page_note(const juce::MidiMessage& note) = 0;
    virtual void update_tokens(const std::string& access_token, const std::string& refresh_token) = 0;
    // Auditions a sample without loading it (bpm: a loop's own tempo; gain_db: its level
    // match, within the preview gain's range), or stops that.
    virtual void preview_sample(std::string audio_id, std::optional<float> bpm, float gain_db) = 0;
    virtual void stop_preview() = 0;
    // Saves the loop's slices under the sample's name as the page gives it (outside text).
    virtual void save_slices(SaveKind kind, std::string sample_name) = 0;
    // Opens the editor's folder chooser for the saved files; the page hears the folder.
    virtual void choose_save_folder() = 0;
    // The page is told where saved files go.
    virtual void tell_save_folder() = 0;
};
} // namespace vantrel
