#include "bridge/PageMessages.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/ThreadRole.h"
#include "bridge/PageCommands.h"
#include "bridge/JsonNumber.h"
#include "bridge/PageState.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <stdexcept>

namespace vantrel
{
namespace
{
juce::MidiMessage page_note(bool on, const nlohmann::json& payload)
{
    // A float beyond any integer would make the conversion undefined; integers wrap.
    if (payload.is_number_float() && !(std::abs(payload.get<double>()) < 9.2e18))
        throw nlohmann::json::out_of_range::create(406, "note number out of range", &payload);
    const auto note = payload.is_number_float() ? static_cast<uint8_t>(static_cast<int64_t>(payload.get<double>()))
                                                : payload.get<uint8_t>();
    return on ? juce::MidiMessage::noteOn(16, note, 1.0f) : juce::MidiMessage::noteOff(16, note, 1.0f);
}

// The page's plain number settings: the field each sets, its range, and the name it is
// logged by.
struct FloatSetting
{
    float& (*field)(SampleSettings&);
    float (*bounded)(float);
    const char* log_name;
};

const std::map<std::string, FloatSetting> float_settings = {
    {"attack", {[](SampleSettings& s) -> float& { return s.envelope.attack; }, &bounded_attack, "attack"}},
    {"release", {[](SampleSettings& s) -> float& { return s.envelope.release; }, &bounded_release, "release"}},
    {"detune", {[](SampleSettings& s) -> float& { return s.detune; }, &bounded_detune, "pitch"}},
    {"stretch", {[](SampleSettings& s) -> float& { return s.stretch; }, &bounded_stretch, nullptr}},
};
} // namespace

bool json_nests_deeper_than(const std::string& text, int max_depth)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (in_string)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if ((c == '[' || c == '{') && ++depth > max_depth)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

void handle_page_message(PageCommands& plugin, PageReplies& replies, const std::string& text)
{
    VANTREL_EXPECT_THREAD(socket);
    if (text.size() > page_message_max_bytes)
        throw std::length_error("Page message too large");
    if (json_nests_deeper_than(text, page_message_max_depth))
        throw std::length_error("Page message nested too deeply");
    const auto message = nlohmann::json::parse(text, nullptr, true, false);
    const auto type = message.at("type").get<std::string>();
    // Page text in a log line: escaped and cut, so it cannot forge or flood lines.
    log_line("Received message of type [{}]", printable(type));
    const auto payload = message.contains("payload") ? message.at("payload") : nlohmann::json();

    const auto edit = [&](auto&& change) { plugin.edit_settings(change); };

    if (type == "ping")
    {
        replies.send_config();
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
            bpm = json_float(sample.at("bpm"));
        }
        catch (const nlohmann::json::exception&)
        {
            bpm = json_float(audio.at("bpm"));
        }
        log_line("Received load request for sample [{}]", id);
        plugin.load_sample(id, audio_id, bounded_loop_tempo(bpm));
    }
    else if (type == "config")
    {
        log_line("Received raw config update: {}", printable(payload.dump()));
        auto settings = sample_settings_from_json(payload);
        bound_sample_settings(settings);
        plugin.request_settings(std::move(settings));
    }
    else if (type == "bpm")
    {
        const auto value = json_float(payload);
        log_line("Received bpm request for sample [{}]", value);
        edit([bpm = bounded_loop_tempo(value)](SampleSettings& settings) {
            if (!settings.loop)
                settings.loop = LoopSettings{};
            settings.loop->bpm = bpm;
        });
    }
    else if (type == "slice")
    {
        const auto beats = bounded_slice_beats(json_float(payload));
        edit([beats](SampleSettings& settings) {
            if (settings.loop)
                settings.loop->slice_beats = beats;
        });
    }
    else if (const auto setter = float_settings.find(type); setter != float_settings.end())
    {
        const auto value = json_float(payload);
        if (setter->second.log_name != nullptr)
            log_line("Received {} request for sample [{}]", setter->second.log_name, value);
        edit([used = setter->second.bounded(value), field = setter->second.field](SampleSettings& settings) {
            field(settings) = used;
        });
    }
    else if (type == "reverse")
    {
        const auto value = payload.get<bool>();
        log_line("Received reverse request for sample [{}]", value);
        edit([value](SampleSettings& settings) { settings.reversed = value; });
    }
    else if (type == "gain" || type == "velocity")
    {
        const auto value = json_float(payload);
        log_line("Received {} request [{}]", type, value);
        if (type == "gain")
            plugin.edit_player([used = bounded_gain(value)](PlayerSettings& player) { player.gain_db = used; });
        else
            plugin.edit_player(
                [used = bounded_velocity(value)](PlayerSettings& player) { player.velocity_percent = used; });
    }
    else if (type == "play-mode" || type == "slice-voices" || type == "quality")
    {
        const auto name = payload.get<std::string>();
        log_line("Received {} request [{}]", type, printable(name));
        if (type == "play-mode")
            plugin.edit_player([mode = play_mode_of(name)](PlayerSettings& player) { player.play_mode = mode; });
        else if (type == "slice-voices")
            plugin.edit_player(
                [voices = slice_voices_of(name)](PlayerSettings& player) { player.slice_voices = voices; });
        else
            plugin.edit_player([quality = quality_of(name)](PlayerSettings& player) { player.quality = quality; });
    }
    else if (type == "gesture")
    {
        const auto key = payload.at("id").get<std::string>();
        const auto active = payload.at("active").get<bool>();
        plugin.parameter_gesture(key, active);
    }
    else if (type == "tokens")
    {
        const auto access = payload.at("accessToken").get<std::string>();
        const auto refresh = payload.at("refreshToken").get<std::string>();
        plugin.update_tokens(access, refresh);
    }
    else if (type == "note-on" || type == "note-off")
    {
        plugin.queue_page_note(page_note(type == "note-on", payload));
    }
    else if (type == "preview")
    {
        auto audio_id = payload.at("audioId").get<std::string>();
        std::optional<float> bpm;
        if (payload.contains("bpm") && !payload.at("bpm").is_null())
            bpm = bounded_loop_tempo(json_float(payload.at("bpm")));
        log_line("Received preview request for audio [{}] at tempo [{}]", printable(audio_id),
                 bpm ? fmt::format("{}", *bpm) : "none");
        plugin.preview_sample(std::move(audio_id), bpm);
    }
    else if (type == "preview-stop")
    {
        plugin.stop_preview();
    }
    else if (type == "link")
    {
        replies.open_link(payload.get<std::string>());
    }
    else
    {
        log_line("Unknown message type [{}]", printable(type));
    }
}
} // namespace vantrel
