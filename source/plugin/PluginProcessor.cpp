/*
 * Joins the host's audio callbacks to the page and to the preparation of samples. Each block is
 * built in processBlock() from the host's events, the page's queued notes and one read of the
 * parameters, and hands the host's tempo on. Requests for a sample pass through request(), which
 * turns parameter values into moves and gives the rest to the requested settings; page_state()
 * gathers what the page is shown in return. Settings requests take turns under request_mutex,
 * while the onsets and the editor size have mutexes of their own.
 */
#include "plugin/PluginProcessor.h"

#include "base/DataFolder.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/ThreadRole.h"
#include "base/Version.h"
#include "service/ServiceChannel.h"

#include <cmath>
#include <filesystem>

namespace vantrel
{
namespace
{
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

AudioPluginAudioProcessor::AudioPluginAudioProcessor(ServiceSettings settings, EditorFactory editor_factory)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      service_settings(std::move(settings)), make_editor(std::move(editor_factory)),
      channel(create_service_channel(service_settings)), auth_client(channel), audio_service(channel, &auth_client),
      user_service(channel, &auth_client)
{
    // Nothing may throw into the host: without its data folder the plug-in still plays,
    // keeping samples and tokens in memory only.
    without_throwing("Failed to load cached tokens", [&] { auth_client.load_cached_tokens(); });
    log_line("Plugin Version: {}", plugin_version);
    without_throwing("Failed to create the sample cache folder",
                     [] { std::filesystem::create_directories(audio_folder()); });
    keyboard_state.addListener(this);
    // The threads start once everything they use exists.
    preparer.start();
    sample_previewer.start();
    reporter.start();
    changes.start();
    saver.start();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // A stalled call would otherwise hold the host while the threads end; calls made
    // from now on fail at once.
    auth_client.inflight().cancel_all();
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return plugin_name;
}

void AudioPluginAudioProcessor::prepareToPlay(double sampleRate, int)
{
    synth.setCurrentPlaybackSampleRate(sampleRate);
    output_gain.prepare(sampleRate);
}

void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Taken anew each block, since a host may change the thread it calls from;
    // pending_notes.merge_into() expects this role.
    VANTREL_TAKE_THREAD_ROLE(audio);
    juce::ScopedNoDenormals no_denormals;
    // The voices add to what the buffer holds, so anything the host left there has to go first.
    buffer.clear();

    if (status.sample_present())
    {
        // This runs before the block's events are handled, so it sees voices started in earlier
        // blocks. One active voice is enough: a chord of four still reports once per block.
        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            if (synth.getVoice(i)->isVoiceActive())
            {
                reporter.note_played();
                break;
            }
        }
    }

    store_host_tempo();

    // Parameters are read once a block: plain atomic loads.
    const auto player = parameters.player();
    synth.set_controls(player.controls());

    const int n = buffer.getNumSamples();
    // Page notes join the host's events first, so keyboard_state reports them and the synth plays
    // them like any other. The true on the next call adds events raised on keyboard_state itself,
    // which must also happen before the synth renders.
    pending_notes.merge_into(midiMessages, n);
    keyboard_state.processNextMidiBuffer(midiMessages, 0, n, true);
    synth.renderNextBlock(buffer, midiMessages, 0, n);
    // Mixed in before the gain, so the player's gain covers the preview as well as the notes.
    synth.render_preview(buffer, 0, n);
    output_gain.apply(buffer, 0, n, player.gain_db);
}

// The preparation thread follows the tempo on its own; the audio thread only hands it over.
void AudioPluginAudioProcessor::store_host_tempo()
{
    // Without a play head, a position or a bpm this stays at none and is stored, so an old tempo
    // does not linger when the host stops telling one.
    double tempo = HostTempo::none;
    if (auto* play_head = getPlayHead())
        if (const auto position = play_head->getPosition())
            if (const auto bpm = position->getBpm())
                tempo = *bpm;
    host_tempo.store(tempo);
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
    return make_editor ? make_editor(*this) : nullptr;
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

// Keyboard state listener, on the audio thread: the page lights the keys that play.
void AudioPluginAudioProcessor::handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                             float velocity)
{
    NoteReport report{true, midiChannel, midiNoteNumber, velocity, HostTempo::none};
    const double bpm = status.stretched_bpm();
    if (status.loop_loaded() && !std::isnan(bpm))
        report.bpm = bpm;
    bridge.report_note(report);
}

void AudioPluginAudioProcessor::handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                              float velocity)
{
    bridge.report_note({false, midiChannel, midiNoteNumber, velocity, HostTempo::none});
}

void AudioPluginAudioProcessor::loading_changed(bool)
{
    bridge.push_state();
}

void AudioPluginAudioProcessor::audio_replaced()
{
    reporter.forget_plays();
}

void AudioPluginAudioProcessor::preview_sample(std::string audio_id, std::optional<float> bpm, float gain_db)
{
    sample_previewer.preview(std::move(audio_id), bpm, gain_db);
}

void AudioPluginAudioProcessor::stop_preview()
{
    sample_previewer.stop_preview();
}

void AudioPluginAudioProcessor::preview_changed(const std::string& audio_id, PreviewState state,
                                                const std::string& reason)
{
    bridge.send_preview(audio_id, preview_state_name(state), reason);
}

void AudioPluginAudioProcessor::pass_finished()
{
    // The applied settings may have changed without a change of loading.
    changes.state_changed();
}

void AudioPluginAudioProcessor::save_slices(SaveKind kind, std::string sample_name)
{
    saver.save(kind, std::move(sample_name));
}

void AudioPluginAudioProcessor::choose_save_folder()
{
    saver.ask_for_folder();
}

void AudioPluginAudioProcessor::tell_save_folder()
{
    bridge.send_save_folder(saver.folder().string());
}

LoopToSave AudioPluginAudioProcessor::loop_to_save()
{
    const auto being_prepared = [this] { return status.loading() || status.refining(); };
    if (being_prepared())
        return {std::nullopt, 0.0, "The loop is still being prepared: save it once it plays."};
    const double bpm = status.stretched_bpm();
    // The isfinite test is needed beside the sign test: NaN <= 0.0 is false and would slip
    // through.
    if (!status.loop_loaded() || !std::isfinite(bpm) || bpm <= 0.0)
        return {std::nullopt, 0.0, "No loop is loaded: only a loop's slices can be saved."};
    // Tempo and slices are read in two steps, so the copy counts only if nothing moved in between.
    // If bpm was read as 120 and is 125 after the copy, the slices could belong to either, and the
    // save is refused.
    auto slices = synth.copy_playing_slices();
    // A pass that started meanwhile may have changed what plays.
    if (being_prepared() || status.stretched_bpm() != bpm)
        return {std::nullopt, 0.0, "The loop is still being prepared: save it once it plays."};
    if (!slices)
        return {std::nullopt, 0.0, "No slices play yet."};
    return {std::move(slices), bpm, {}};
}

void AudioPluginAudioProcessor::report_save(const SliceSaveResult& result)
{
    bridge.send_save_report(
        {result.kind == SaveKind::midi ? "midi" : "audio", result.folder.string(), result.files, result.reason});
}

std::string AudioPluginAudioProcessor::played_audio_id() const
{
    const auto applied = status.applied();
    return applied ? applied->audio_id : std::string();
}

uint64_t AudioPluginAudioProcessor::played_sample_id() const
{
    const auto applied = status.applied();
    return applied ? applied->sample_id : 0;
}

// While a pass loads, the page gets the settings asked for; otherwise those of the sample that
// plays. With no sample applied, the sample, slices and duration are left unset.
PageState AudioPluginAudioProcessor::page_state()
{
    PageState state;
    state.player = parameters.player();
    state.loading = status.loading();
    if (state.loading)
    {
        state.sample = requested.snapshot();
        // A change that keeps the audio (a trim, markers, a mode) leaves its length known and
        // its cut playing until the new one is in: without them the page would drop its trim
        // handles and marker lane, and the user's focus, at every edit.
        if (chosen_duration() > 0.0)
        {
            auto cut = status.cut();
            state.slices = std::move(cut.starts);
            state.duration = cut.duration;
        }
        return state;
    }
    // The sample that plays, with the values as the store holds them and where it is cut.
    if (auto applied = status.applied(); applied && applied->sample_id != 0)
    {
        // The applied settings can lag behind the parameters, for example while a host's change
        // still settles, so the store's values go over them.
        store.read_values(*applied);
        state.sample = std::move(applied);
        auto cut = status.cut();
        state.slices = std::move(cut.starts);
        state.duration = cut.duration;
    }
    return state;
}

double AudioPluginAudioProcessor::chosen_duration()
{
    // Known once the chosen sample's audio is in; another's says nothing of it.
    const auto applied = status.applied();
    // With audio A applied and B chosen this gives 0, and page_state() leaves A's cuts out. The
    // empty test keeps two empty ids from counting as a match.
    if (!applied || applied->audio_id.empty() || applied->audio_id != requested.chosen().audio_id)
        return 0.0;
    return status.cut().duration;
}

std::optional<SampleOnsets> AudioPluginAudioProcessor::page_onsets()
{
    const MutexLock lock(onsets_mutex);
    return latest_onsets;
}

void AudioPluginAudioProcessor::onsets_found(const std::string& audio_id, const std::vector<analysis::Onset>& onsets)
{
    SampleOnsets found{audio_id, onsets};
    {
        // The lock covers the store alone and ends before the send, so page_onsets() does not wait
        // for the bridge.
        const MutexLock lock(onsets_mutex);
        latest_onsets = found;
    }
    bridge.send_onsets(found);
}

void AudioPluginAudioProcessor::load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm,
                                            uint8_t root_note)
{
    log_line("Updating sample {} with audio {} and bpm {}", sample_id, printable(audio_id), bpm.value_or(-1.0f));
    // Starts from defaults, not from the sample in use, so request() also moves parameters the old
    // sample had set differently.
    SampleSettings sample;
    sample.sample_id = sample_id;
    sample.audio_id = std::move(audio_id);
    sample.root_note = root_note;
    if (bpm.has_value())
        sample.loop = LoopSettings{*bpm, limits::default_slice_beats};
    request_settings(std::move(sample));
}

void AudioPluginAudioProcessor::request_settings(SampleSettings settings)
{
    const MutexLock lock(request_mutex);
    request(requested.snapshot(), std::move(settings));
}

void AudioPluginAudioProcessor::edit_settings(const std::function<void(SampleSettings&)>& change)
{
    // Held from the snapshot to the choice: two edits at once would otherwise start from the same
    // copy, and the later choice could undo the earlier one. The change runs under the lock, so it
    // must not call this method or request_settings().
    const MutexLock lock(request_mutex);
    const auto before = requested.snapshot();
    auto after = before;
    change(after);
    request(before, std::move(after));
}

// Splits the settings: what a parameter holds becomes a move, the rest goes to requested. When the
// moves land, changes knows them as the plug-in's own and does not prepare the sample for them
// again.
void AudioPluginAudioProcessor::request(const SampleSettings& before, SampleSettings after)
{
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        if (const auto value = sample_setting(after, id))
        {
            // Compared as the parameter will hold it.
            set_sample_setting(after, id, parameters.snapped(id, *value));
            // On a grid of 0.01, say, an ask of 0.503 snaps to 0.50; if before holds 0.50 too, no
            // move is made and the host sees no step.
            if (sample_setting(before, id) != sample_setting(after, id))
                moves.move(id, *sample_setting(after, id));
        }
    }
    // The moves must be asked first: requested reads its values through the store, which already
    // answers with a move on its way, so a preparation begun by this choice sees the new values
    // and not the old ones.
    requested.choose(chosen_sample_of(after), makes_other_audio(before, after));
}

void AudioPluginAudioProcessor::edit_player(const std::function<void(PlayerSettings&)>& change)
{
    // Only what the change touched moves: another parameter may have a move on its way.
    const auto before = parameters.player();
    auto after = before;
    change(after);
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        const auto value = player_setting(after, id);
        if (value && player_setting(before, id) != value)
            moves.move(id, *value);
    }
}

void AudioPluginAudioProcessor::parameter_gesture(std::string_view key, bool active)
{
    const auto id = parameter_of_key(key);
    if (!id)
    {
        log_line("Unknown parameter [{}]", printable(std::string(key)));
        return;
    }
    // A second begin, or an end with nothing open, is dropped by moves, so a page that repeats
    // itself does no harm.
    if (active)
        moves.begin_gesture(*id);
    else
        moves.end_gesture(*id);
}

void AudioPluginAudioProcessor::page_left()
{
    // A drag cut short would otherwise stay marked as open: the host would never hear its end, and
    // later moves of that parameter would go out without a gesture of their own.
    moves.end_all_gestures();
}

void AudioPluginAudioProcessor::queue_page_note(const juce::MidiMessage& note)
{
    pending_notes.push(note);
}

void AudioPluginAudioProcessor::update_tokens(const std::string& access_token, const std::string& refresh_token)
{
    auth_client.update_tokens(access_token, refresh_token);
}

void AudioPluginAudioProcessor::remember_editor_size(uint32_t width, uint32_t height)
{
    const MutexLock lock(editor_size_mutex);
    editor_size.emplace();
    editor_size->set_width(width);
    editor_size->set_height(height);
}

std::optional<Rect> AudioPluginAudioProcessor::saved_editor_size() const
{
    const MutexLock lock(editor_size_mutex);
    return editor_size;
}

// The reference given is the processor itself seen as one group of its parts, so it must not
// outlive the processor. The three functions below work the same way.
PlaybackParts& playback_parts(AudioPluginAudioProcessor& processor)
{
    return processor;
}

PreparationParts& preparation_parts(AudioPluginAudioProcessor& processor)
{
    return processor;
}

ParameterParts& parameter_parts(AudioPluginAudioProcessor& processor)
{
    return processor;
}

ServiceParts& service_parts(AudioPluginAudioProcessor& processor)
{
    return processor;
}
} // namespace vantrel
