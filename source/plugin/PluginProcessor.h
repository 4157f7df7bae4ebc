#pragma once

#include "Plugin.pb.h"
#include "playback/VantrelSynth.h"
#include "plugin/SampleSynchroniser.h"
#include "service/AuthClient.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vantrel
{
class AudioPluginAudioProcessorEditor;
using org::mivo::vantrel::plugin::LoopConfig;
using org::mivo::vantrel::plugin::PluginConfig;
using org::mivo::vantrel::plugin::Rect;
using org::mivo::vantrel::plugin::SampleConfig;

// The plug-in instance the host talks to. Its members are shared with the worker
// threads and the editor, which use them directly under the locks named beside them.
class AudioPluginAudioProcessor : public juce::AudioProcessor, public juce::MidiKeyboardState::Listener
{
public:
    explicit AudioPluginAudioProcessor(ServiceSettings settings = ServiceSettings::from_build());
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;

    void set_sample_config(const SampleConfig& sample);
    // Queues a note from the page for the next audio block; drops it (and counts the
    // drop) when page_note_limit notes already wait.
    void queue_page_note(const juce::MidiMessage& note);
    static constexpr int page_note_limit = 256;
    std::atomic<uint64_t> dropped_page_notes{0};
    void load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm);
    void update_sample_config(const std::function<void(SampleConfig&)>& edit);
    // Wakes the synchroniser and cancels a running restretch; with sample_changed also
    // a download or service call made for the previous sample.
    void notify_config_changed(bool sample_changed = false);
    // The state the page shows: loading, and the requested or applied sample.
    nlohmann::json ui_state();

    // The editor that note reports go to. Detaching waits until no call into the editor
    // is in progress, so an editor can detach first thing in its destructor.
    void attach_editor(AudioPluginAudioProcessorEditor* editor);
    void detach_editor(AudioPluginAudioProcessorEditor* editor);

    // Sets loading and has an open editor show the state.
    void publish_config_update(bool is_loading);
    // One preparation pass: true when it rebuilt something. Throws on failure.
    bool synchronise_sample_config();
    // The encoded audio of a sample, from the disk cache or downloaded into it. The
    // token cancels a download or service call in progress. Without a usable cache
    // folder the sample is downloaded and kept in memory only.
    juce::InputStream* read_sample(const std::string& audio_id, std::stop_token cancel = {});
    FetchedAudio fetch_sample(const std::string& audio_id, std::stop_token cancel = {});
    void cache_sample(const std::string& audio_id, const FetchedAudio& audio, std::stop_token cancel = {});
    // Removes a cached file that turned out unreadable, so the next pass downloads it.
    void forget_cached_sample(const std::string& audio_id);

    static constexpr uint64_t cache_limit = 1073741824;

    // Reports play of the loaded sample when there was any; returns the milliseconds to
    // wait before the next check.
    int report_activity();

    // The applied sample config, made present (with stretch 1.0) when it is not yet.
    // Called with config_mutex held.
    SampleConfig& applied_sample_config();

    static constexpr double no_tempo = std::numeric_limits<double>::quiet_NaN();

    PluginConfig plugin_config;
    SampleConfig published_config;
    std::atomic<bool> loading{false};
    // Mirrors plugin_config.has_loaded_sample() and its loop for the audio thread.
    std::atomic<bool> loaded_sample_present{false};
    std::atomic<bool> loaded_loop_present{false};
    std::atomic<double> stretched_bpm{no_tempo};
    std::atomic<double> last_host_bpm{no_tempo};
    juce::MidiBuffer pending_midi;
    juce::SpinLock pending_midi_lock;
    juce::PluginHostType host_type;
    VantrelSynth synth;
    juce::MidiKeyboardState keyboard_state;
    std::mutex config_mutex;
    std::stop_source restretch_stop_source; // replaced under config_changed_mutex
    std::stop_source fetch_stop_source;     // replaced under config_changed_mutex
    std::atomic<double> host_bpm{no_tempo};
    const ServiceSettings service_settings;
    std::shared_ptr<grpc::Channel> channel;
    AuthClient auth_client;
    AuthorisedStub<AudioService> audio_service;
    AuthorisedStub<UserService> user_service;
    std::condition_variable config_changed_cv;
    std::mutex config_changed_mutex;
    int config_change_count = 0;
    RetryPacing retry_pacing; // guarded by config_changed_mutex
    std::jthread config_synchronise_thread;
    std::atomic<bool> sample_played{false};
    std::jthread activity_thread;

    // How long a new host tempo must hold before the loop is stretched to it.
    std::chrono::milliseconds tempo_settle_time{200};

private:
    std::stop_token current_restretch_token();
    std::stop_token current_fetch_token();
    // Publishes a new requested config; true when it names another sample than before.
    bool replace_published_config(const SampleConfig& sample);
    void reverse_playing_audio();
    // Reads the audio from the cache or the service and decodes it into the synthesiser.
    void load_wanted_audio(const std::string& audio_id, std::stop_token cancel);
    void merge_pending_midi(juce::MidiBuffer& midiMessages, int numSamples);
    void store_host_tempo();

    std::atomic<AudioPluginAudioProcessorEditor*> attached_editor{nullptr};
    std::atomic<int> editor_calls_in_progress{0};

    // Lets messages posted to the message thread tell whether this processor still exists.
    std::shared_ptr<bool> alive_token = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessor)
};
} // namespace vantrel
