#include "plugin/PluginProcessor.h"
#include "base/ThreadRole.h"

#include "editor/PluginEditor.h"
#include "base/DataFolder.h"
#include "base/Log.h"
#include "base/Version.h"
#include "plugin/ActivityReporter.h"
#include "service/ServiceChannel.h"

#include <grpc/grpc.h>

#include <cmath>
#include <filesystem>

namespace vantrel
{
namespace
{
// Room for every page note allowed to wait, so appending never allocates.
constexpr size_t pending_midi_capacity =
    AudioPluginAudioProcessor::page_note_limit * (sizeof(int32_t) + sizeof(uint16_t) + 4);

// Logs with a message that names what failed; for steps that must not stop the plug-in.
template <typename Step>
void without_throwing(const char* what, Step&& step)
{
    try
    {
        step();
    }
    catch (const std::exception& error)
    {
        log_line("{}: {}", what, error.what());
    }
    catch (...)
    {
        log_line("{}", what);
    }
}
} // namespace

AudioPluginAudioProcessor::AudioPluginAudioProcessor(ServiceSettings settings)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      service_settings(std::move(settings)), channel(create_service_channel(service_settings)), auth_client(channel),
      audio_service(channel, &auth_client), user_service(channel, &auth_client),
      config_synchronise_thread([this](std::stop_token stop) {
          take_thread_role(ThreadRole::preparation);
          run_config_synchroniser(*this, stop);
      }),
      activity_thread([this](std::stop_token stop) {
          take_thread_role(ThreadRole::reporter);
          run_activity_reporter(*this, stop);
      })
{
    // Nothing may throw into the host: without its data folder the plug-in still plays,
    // keeping samples and tokens in memory only.
    // Before any call can need them: the activity thread's first check sends nothing.
    without_throwing("Failed to load cached tokens", [&] { auth_client.load_cached_tokens(); });
    pending_midi.ensureSize(pending_midi_capacity);
    grpc_init();
    log_line("Plugin Version: {}", plugin_version);
    without_throwing("Failed to create the sample cache folder",
                     [] { std::filesystem::create_directories(audio_folder()); });
    keyboard_state.addListener(this);
    plugin_config.clear_loaded_sample();
    plugin_config.clear_size();
    plugin_config.clear_tokens();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // A stalled call or a long restretch would otherwise hold the host here.
    auth_client.inflight().cancel_all();
    {
        const std::scoped_lock lock(config_changed_mutex);
        restretch_stop_source.request_stop();
        fetch_stop_source.request_stop();
    }
    // Joined here, while every member they touch (the played flag, the liveness token,
    // the editor link) still exists; member destruction would end some of those first.
    for (auto* worker : {&activity_thread, &config_synchronise_thread})
        if (worker->joinable())
        {
            worker->request_stop();
            worker->join();
        }
    grpc_shutdown();
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return plugin_name;
}

void AudioPluginAudioProcessor::prepareToPlay(double sampleRate, int)
{
    synth.setCurrentPlaybackSampleRate(sampleRate);
}

void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    VANTREL_TAKE_THREAD_ROLE(audio);
    juce::ScopedNoDenormals no_denormals;
    buffer.clear();

    if (loaded_sample_present.load())
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            if (synth.getVoice(i)->isVoiceActive())
            {
                sample_played.exchange(true);
                break;
            }
        }
    }

    store_host_tempo();

    const int n = buffer.getNumSamples();
    merge_pending_midi(midiMessages, n);
    keyboard_state.processNextMidiBuffer(midiMessages, 0, n, true);
    synth.renderNextBlock(buffer, midiMessages, 0, n);
}

// The synchroniser follows the tempo on its own; the audio thread only hands it over.
void AudioPluginAudioProcessor::store_host_tempo()
{
    double tempo = no_tempo;
    if (auto* play_head = getPlayHead())
        if (const auto position = play_head->getPosition())
            if (const auto bpm = position->getBpm())
                tempo = *bpm;
    host_bpm.store(tempo);
}

void AudioPluginAudioProcessor::merge_pending_midi(juce::MidiBuffer& midiMessages, int numSamples)
{
    // Never wait for the page's thread: if it is appending right now, its notes
    // simply play in the next block.
    const juce::SpinLock::ScopedTryLockType lock(pending_midi_lock);
    if (!lock.isLocked() || pending_midi.isEmpty())
        return;
    midiMessages.addEvents(pending_midi, 0, numSamples, 0);
    pending_midi.clear(0, numSamples);
}

double AudioPluginAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool AudioPluginAudioProcessor::acceptsMidi() const
{
    return true;
}

bool AudioPluginAudioProcessor::producesMidi() const
{
    return true;
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    std::optional<Rect> size;
    {
        const std::scoped_lock lock(config_mutex);
        if (plugin_config.has_size())
            size = plugin_config.size();
    }
    return new AudioPluginAudioProcessorEditor(*this, size);
}

bool AudioPluginAudioProcessor::hasEditor() const
{
    return true;
}

int AudioPluginAudioProcessor::getNumPrograms()
{
    return 1;
}

int AudioPluginAudioProcessor::getCurrentProgram()
{
    return 0;
}

void AudioPluginAudioProcessor::setCurrentProgram(int) {}

const juce::String AudioPluginAudioProcessor::getProgramName(int)
{
    return {};
}

void AudioPluginAudioProcessor::changeProgramName(int, const juce::String&) {}

bool AudioPluginAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void AudioPluginAudioProcessor::handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                                             float velocity)
{
    ++editor_calls_in_progress;
    if (auto* editor = attached_editor.load())
        editor->handleNoteOn(source, midiChannel, midiNoteNumber, velocity);
    --editor_calls_in_progress;
}

void AudioPluginAudioProcessor::handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                                              float velocity)
{
    ++editor_calls_in_progress;
    if (auto* editor = attached_editor.load())
        editor->handleNoteOff(source, midiChannel, midiNoteNumber, velocity);
    --editor_calls_in_progress;
}

void AudioPluginAudioProcessor::attach_editor(AudioPluginAudioProcessorEditor* editor)
{
    attached_editor = editor;
}

void AudioPluginAudioProcessor::detach_editor(AudioPluginAudioProcessorEditor* editor)
{
    attached_editor.compare_exchange_strong(editor, nullptr);
    // A note report in flight is a few instructions long.
    while (editor_calls_in_progress.load() != 0)
        std::this_thread::yield();
}

bool AudioPluginAudioProcessor::replace_published_config(const SampleConfig& sample)
{
    const std::scoped_lock lock(config_mutex);
    if (&sample == &published_config)
        return false;
    const bool sample_changed = sample.audio_id() != published_config.audio_id();
    published_config.Clear();
    published_config.MergeFrom(sample);
    return sample_changed;
}

void AudioPluginAudioProcessor::set_sample_config(const SampleConfig& sample)
{
    notify_config_changed(replace_published_config(sample));
}

void AudioPluginAudioProcessor::queue_page_note(const juce::MidiMessage& note)
{
    {
        const juce::SpinLock::ScopedLockType lock(pending_midi_lock);
        if (pending_midi.getNumEvents() < page_note_limit)
        {
            pending_midi.addEvent(note, 0);
            return;
        }
    }
    // Logged at 1, 2, 4, 8, ... drops, so a flood cannot flood the log too.
    const auto dropped = ++dropped_page_notes;
    if ((dropped & (dropped - 1)) == 0)
        log_line("Dropped notes from the page: {} so far, too many waiting for the audio thread", dropped);
}

void AudioPluginAudioProcessor::load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm)
{
    log_line("Updating sample {} with audio {} and bpm {}", sample_id, audio_id, bpm.value_or(-1.0f));
    SampleConfig sample;
    sample.set_id(sample_id);
    sample.set_audio_id(std::move(audio_id));
    sample.set_attack(0.0f);
    sample.set_release(0.01f);
    sample.set_detune(0.0f);
    sample.set_reversed(false);
    sample.set_stretch(1.0f);
    if (bpm.has_value())
    {
        sample.mutable_loop()->set_bpm(*bpm);
        sample.mutable_loop()->set_slice_steps(4.0f);
    }
    notify_config_changed(replace_published_config(sample));
}

void AudioPluginAudioProcessor::update_sample_config(const std::function<void(SampleConfig&)>& edit)
{
    {
        const std::scoped_lock lock(config_mutex);
        edit(published_config);
    }
    notify_config_changed();
}

void AudioPluginAudioProcessor::notify_config_changed(bool sample_changed)
{
    {
        const std::scoped_lock lock(config_changed_mutex);
        restretch_stop_source.request_stop();
        restretch_stop_source = std::stop_source();
        // Settings of the same sample leave its download running.
        if (sample_changed)
        {
            fetch_stop_source.request_stop();
            fetch_stop_source = std::stop_source();
        }
        ++config_change_count;
    }
    config_changed_cv.notify_all();
}

SampleConfig& AudioPluginAudioProcessor::applied_sample_config()
{
    if (!plugin_config.has_loaded_sample())
    {
        auto* applied = plugin_config.mutable_loaded_sample();
        applied->Clear();
        applied->set_stretch(1.0f);
        loaded_sample_present = true;
    }
    return *plugin_config.mutable_loaded_sample();
}
} // namespace vantrel
