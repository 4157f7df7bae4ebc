/*
 * Declares the plug-in instance as the meeting point of three callers: the host through
 * juce::AudioProcessor, the web page through PageCommands and the editor through EditorHost.
 * Wanted settings are held by requested, on top of store; preparer is built on them together with
 * cache and synth, and is given the processor itself to report to. News for the page leaves
 * through bridge, which changes also uses to push the state. Several threads meet here, so the
 * onsets, the editor's size and edits of the settings have a mutex each. Members are built from
 * top to bottom, so moving one can break another's initialiser.
 */
#pragma once

#include "Plugin.pb.h"
#include "base/Mutex.h"
#include "bridge/PageBridge.h"
#include "bridge/PageCommands.h"
#include "playback/GainRamp.h"
#include "playback/VantrelSynth.h"
#include "plugin/EditorHost.h"
#include "plugin/GrpcRuntime.h"
#include "plugin/HostParameters.h"
#include "plugin/PageNoteQueue.h"
#include "plugin/ProcessorParts.h"
#include "plugin/ParameterChanges.h"
#include "plugin/ParameterMoves.h"
#include "plugin/ParameterStore.h"
#include "plugin/ParameterWatch.h"
#include "plugin/SampleCache.h"
#include "plugin/SliceSaver.h"
#include "preparation/HostTempo.h"
#include "preparation/PreparationStatus.h"
#include "preparation/RequestedSettings.h"
#include "preparation/SamplePreparer.h"
#include "preparation/SamplePreviewer.h"
#include "service/ActivityReporter.h"
#include "service/AuthClient.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <optional>
#include <string>

namespace vantrel
{
using org::mivo::vantrel::plugin::PluginConfig;
using org::mivo::vantrel::plugin::Rect;
using org::mivo::vantrel::plugin::SampleConfig;

// Declared ahead because EditorFactory names the class before its definition; a reference in a
// signature needs no complete type.
class AudioPluginAudioProcessor;
// Makes the processor's editor; the wrapper passes the real one, headless uses none.
using EditorFactory = std::function<juce::AudioProcessorEditor*(AudioPluginAudioProcessor&)>;

// The plug-in instance the host talks to. It owns the parts and wires them together:
// each part receives only the parts it uses, and is declared after them, so it is made
// after and ends before everything it uses.
class AudioPluginAudioProcessor : public juce::AudioProcessor,
                                  private juce::MidiKeyboardState::Listener,
                                  public PageCommands,
                                  public EditorHost,
                                  private PreparationEvents,
                                  private PreviewEvents,
                                  private PlaybackParts,
                                  private PreparationParts,
                                  private ParameterParts,
                                  private ServiceParts
{
public:
    // Without arguments the settings come from the build and make_editor is empty. Calling an
    // empty std::function throws std::bad_function_call, so it has to be tested before it is
    // called.
    explicit AudioPluginAudioProcessor(ServiceSettings settings = ServiceSettings::from_build(),
                                       EditorFactory make_editor = {});
    // Members end in reverse order once the body has run: saver, changes, sample_previewer and
    // preparer go first, while bridge, reporter, cache and synth still exist for a callback that
    // is under way.
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // Overriding the float form alone would hide the base's double form by name; the using
    // declaration after it keeps both visible.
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

    // What the page may ask (any thread; see PageCommands), and the editor (EditorHost).
    PageState page_state() override;
    void load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm, uint8_t root_note) override;
    double chosen_duration() override;
    std::optional<SampleOnsets> page_onsets() override;
    void request_settings(SampleSettings settings) override;
    // Takes a function instead of finished settings, so a caller alters just the fields it means
    // to. If one caller changes detune and another release, applying each change to the current
    // settings keeps both, where two full copies read earlier would overwrite one another.
    void edit_settings(const std::function<void(SampleSettings&)>& change) override;
    void edit_player(const std::function<void(PlayerSettings&)>& change) override;
    void parameter_gesture(std::string_view key, bool active) override;
    void page_left() override;
    void queue_page_note(const juce::MidiMessage& note) override;
    void update_tokens(const std::string& access_token, const std::string& refresh_token) override;
    void preview_sample(std::string audio_id, std::optional<float> bpm, float gain_db) override;
    void stop_preview() override;
    void save_slices(SaveKind kind, std::string sample_name) override;
    void choose_save_folder() override;
    void tell_save_folder() override;

    // Message thread: the editor's size, saved with the project.
    void remember_editor_size(uint32_t width, uint32_t height) override;
    // Returns a copy, so no reference to the guarded rectangle outlives the lock. An empty result
    // means there is no size, which differs from a size of zero.
    std::optional<Rect> saved_editor_size() const override;
    // A reference needs no lock here, because service_settings is const and lives as long as the
    // processor.
    const std::string& web_app_origin() const override { return service_settings.web_app_origin; }

    const juce::PluginHostType& host() const override { return host_type; }
    PageBridge& page_bridge() override { return bridge; }
    SliceSaver& slice_saver() override { return saver; }

private:
    // The views are private bases, so only members and friends may convert a processor to one.
    // These four functions are the way in for tests and tools.
    friend PlaybackParts& playback_parts(AudioPluginAudioProcessor& processor);
    friend PreparationParts& preparation_parts(AudioPluginAudioProcessor& processor);
    friend ParameterParts& parameter_parts(AudioPluginAudioProcessor& processor);
    friend ServiceParts& service_parts(AudioPluginAudioProcessor& processor);

    // Private here but public in the views: access is checked against the type a call is made
    // through, so outside code can call engine() on a PlaybackParts& but not on the processor.
    VantrelSynth& engine() override { return synth; }
    const PageNoteQueue& page_notes() const override { return pending_notes; }
    // Unlike its neighbours this hands out a value, loaded from host_tempo at the call, so a
    // caller has to ask again to see a newer tempo.
    double host_bpm() const override { return host_tempo.load(); }
    SamplePreparer& preparation() override { return preparer; }
    PreparationStatus& preparation_status() override { return status; }
    const RequestedSettings& requested_settings() const override { return requested; }
    SampleCache& sample_cache() override { return cache; }
    HostParameters& host_parameters() override { return parameters; }
    ParameterChanges& parameter_changes() override { return changes; }
    AuthClient& auth() override { return auth_client; }
    ActivityReporter& activity_reporter() override { return reporter; }

    // JUCE calls a listener on whichever thread changed the keyboard state, which can be the audio
    // thread, so neither handler may block.
    void handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void loading_changed(bool loading) override;
    void audio_replaced() override;
    void pass_finished() override;
    void onsets_found(const std::string& audio_id, const std::vector<analysis::Onset>& onsets) override;
    void preview_changed(const std::string& audio_id, PreviewState state, const std::string& reason) override;
    // Asks for settings: moves the parameters whose values differ from before, then
    // chooses the sample, which wakes the preparation.
    void request(const SampleSettings& before, SampleSettings after);
    void store_host_tempo();
    // Saving thread: the slices that play now and their tempo, or why there are none.
    LoopToSave loop_to_save();
    // Given to reporter inside a callback, so the id is looked up when the reporter asks and not
    // when it is made.
    uint64_t played_sample_id() const;
    std::string played_audio_id() const;
    void report_save(const SliceSaveResult& result);

    // First of the members, so it is made before the channel and the stubs and ends after them.
    const GrpcRuntime grpc_runtime;
    const ServiceSettings service_settings;
    const EditorFactory make_editor;
    const juce::PluginHostType host_type;
    // The base classes are complete at this point but the members below are not, so the
    // constructor of HostParameters may use the processor only as a juce::AudioProcessor.
    HostParameters parameters{*this};
    ParameterMoves moves{parameters};
    std::shared_ptr<grpc::Channel> channel;
    AuthClient auth_client;
    AuthorisedStub<AudioService> audio_service;
    AuthorisedStub<UserService> user_service;

    VantrelSynth synth;
    // The preparation builds the copies High quality plays from as soon as it is asked
    // for, not once the audio thread has seen it.
    ParameterWatch quality_watch{parameters.parameter(ParameterId::quality), [this](float) {
                                     // The watched float is ignored and the setting is read back
                                     // as its enum, so the test does not depend on how the
                                     // parameter scales its values. Any quality other than high
                                     // passes false and withdraws the wish.
                                     synth.want_high_quality(parameters.player().quality == Quality::high);
                                 }};
    GainRamp output_gain;
    juce::MidiKeyboardState keyboard_state;
    PageNoteQueue pending_notes;
    HostTempo host_tempo;
    ParameterStore store{parameters, moves};
    RequestedSettings requested{store};
    // One change of the settings at a time: each reads the store, then writes it.
    Mutex request_mutex;
    PreparationStatus status;
    mutable Mutex onsets_mutex;
    std::optional<SampleOnsets> latest_onsets VANTREL_GUARDED_BY(onsets_mutex);
    // Mutable so that the const saved_editor_size can lock it. Being separate from onsets_mutex,
    // it never makes a reader of the onsets wait for the editor's size.
    mutable Mutex editor_size_mutex;
    std::optional<Rect> editor_size VANTREL_GUARDED_BY(editor_size_mutex);

    SampleCache cache{audio_service, user_service};
    ActivityReporter reporter{user_service, [this] { return played_sample_id(); }};
    // Receives *this before preparer, sample_previewer, changes and saver exist, so no page
    // command that needs them may run until construction is over.
    PageBridge bridge{*this, service_settings.web_app_origin};
    SamplePreparer preparer{requested, status, synth, host_tempo, cache, *this};
    SamplePreviewer sample_previewer{synth, host_tempo, cache, *this};
    // Comes after bridge because its callback pushes the state through it; in the other order a
    // change arriving during destruction would reach a bridge that has already ended.
    ParameterChanges changes{parameters, requested, [this] { bridge.push_state(); }};
    // Works entirely through callbacks: it fetches the loop and the played audio id when it needs
    // them, and hands back the result and the chosen folder. All of them capture this, so being
    // last keeps every member they use alive until the saver has ended.
    SliceSaver saver{[this] { return loop_to_save(); }, [this](const SliceSaveResult& result) { report_save(result); },
                     [this](const std::filesystem::path& folder) { bridge.send_save_folder(folder.string()); },
                     [this] { return played_audio_id(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessor)
};
} // namespace vantrel
