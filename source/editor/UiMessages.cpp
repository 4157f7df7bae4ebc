#include "editor/PluginEditor.h"
#include "editor/UiState.h"
#include "plugin/Log.h"

#include <cmath>
#include <map>

namespace vantrel
{
namespace
{
juce::MidiMessage page_note(bool on, const nlohmann::json& payload)
{
    const auto note = payload.get<uint8_t>();
    return on ? juce::MidiMessage::noteOn(16, note, 1.0f) : juce::MidiMessage::noteOff(16, note, 1.0f);
}

// The page's plain number settings: the field each sets, and the name it is logged by.
struct FloatSetting
{
    void (SampleConfig::*set)(float);
    const char* log_name;
};

const std::map<std::string, FloatSetting> float_settings = {
    {"attack", {&SampleConfig::set_attack, "attack"}},
    {"release", {&SampleConfig::set_release, "release"}},
    {"detune", {&SampleConfig::set_detune, "pitch"}},
    {"stretch", {&SampleConfig::set_stretch, nullptr}},
};

bool is_web_link(const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return scheme == "http" || scheme == "https";
}
} // namespace

void AudioPluginAudioProcessorEditor::socket_handler(std::weak_ptr<void> hdl, std::shared_ptr<UiMessage> msg)
{
    remember(std::move(hdl));
    // A malformed message is dropped; the page stays connected and is served on.
    try
    {
        handle_page_message(msg->get_payload());
    }
    catch (const std::exception& error)
    {
        log_line("Exception in ui socket server: {}", error.what());
    }
}

void AudioPluginAudioProcessorEditor::handle_page_message(const std::string& text)
{
    const auto message = nlohmann::json::parse(text, nullptr, true, false);
    const auto type = message.at("type").get<std::string>();
    log_line("Received message of type [{}]", type);
    const auto payload = message.contains("payload") ? message.at("payload") : nlohmann::json();

    const auto edit = [&](auto&& change) { processor.update_sample_config(change); };

    if (type == "ping")
    {
        send_config();
    }
    else if (type == "load")
    {
        const auto& sample = payload.at("sample");
        const auto& audio = payload.at("audioInfo").at("audio");
        const auto id = read_id(sample.at("id"));
        const auto audio_id = sample.at("audioId").get<std::string>();
        float bpm;
        try
        {
            bpm = sample.at("bpm").get<float>();
        }
        catch (const nlohmann::json::exception&)
        {
            bpm = audio.at("bpm").get<float>();
        }
        log_line("Received load request for sample [{}]", id);
        processor.load_sample(id, audio_id, bpm);
    }
    else if (type == "config")
    {
        log_line("Received raw config update: {}", payload.dump());
        processor.set_sample_config(sample_config_from_json(payload));
    }
    else if (type == "bpm")
    {
        const auto value = payload.get<float>();
        log_line("Received bpm request for sample [{}]", value);
        edit([value](SampleConfig& config) {
            if (!config.has_loop())
                config.mutable_loop()->set_slice_steps(4.0f);
            config.mutable_loop()->set_bpm(value);
        });
    }
    else if (type == "slice")
    {
        const auto value = payload.get<float>();
        edit([value](SampleConfig& config) {
            if (config.has_loop())
                config.mutable_loop()->set_slice_steps(value);
        });
    }
    else if (const auto setter = float_settings.find(type); setter != float_settings.end())
    {
        const auto value = payload.get<float>();
        if (setter->second.log_name != nullptr)
            log_line("Received {} request for sample [{}]", setter->second.log_name, value);
        edit([value, set = setter->second.set](SampleConfig& config) { (config.*set)(value); });
    }
    else if (type == "reverse")
    {
        const auto value = payload.get<bool>();
        log_line("Received reverse request for sample [{}]", value);
        edit([value](SampleConfig& config) { config.set_reversed(value); });
    }
    else if (type == "tokens")
    {
        const auto access = payload.at("accessToken").get<std::string>();
        const auto refresh = payload.at("refreshToken").get<std::string>();
        processor.auth_client.update_tokens(access, refresh);
    }
    else if (type == "note-on" || type == "note-off")
    {
        const auto note = page_note(type == "note-on", payload);
        const juce::SpinLock::ScopedLockType lock(processor.pending_midi_lock);
        processor.pending_midi.addEvent(note, 0);
    }
    else if (type == "link")
    {
        const juce::URL url(juce::String::fromUTF8(payload.get<std::string>().c_str()));
        // The page may only open web pages, never files or programs.
        if (is_web_link(url))
            url.launchInDefaultBrowser();
        else
            log_line("Refused to open link with scheme [{}]", url.getScheme().toStdString());
    }
    else
    {
        log_line("Unknown message type [{}]", type);
    }
}

void AudioPluginAudioProcessorEditor::send_config()
{
    send_message("config", processor.ui_state());
}

void AudioPluginAudioProcessorEditor::handleNoteOn(juce::MidiKeyboardState*, int midiChannel,
                                                   int midiNoteNumber, float velocity)
{
    NoteReport report{true, midiChannel, midiNoteNumber, velocity, std::nan("")};
    const double bpm = processor.stretched_bpm.load();
    if (processor.loaded_loop_present.load() && !std::isnan(bpm))
        report.bpm = bpm;
    note_reports.push(report);
}

void AudioPluginAudioProcessorEditor::handleNoteOff(juce::MidiKeyboardState*, int midiChannel,
                                                    int midiNoteNumber, float velocity)
{
    note_reports.push({false, midiChannel, midiNoteNumber, velocity, std::nan("")});
}

void AudioPluginAudioProcessorEditor::drain_note_reports()
{
    while (const auto report = note_reports.pop())
    {
        nlohmann::json note = {{"channel", report->channel},
                               {"note", report->note},
                               {"velocity", static_cast<double>(report->velocity)}};
        if (!std::isnan(report->bpm))
            note["bpm"] = report->bpm;
        send_quietly(report->on ? "note_on" : "note_off", note);
    }
}
} // namespace vantrel
