/*
 * Holds the protocol between plug-in and page as two sets of entries, one for each direction. An
 * incoming entry joins a type name, a payload shape and a function that reads the whole JSON
 * payload into a struct, then runs a handler that bounds or refuses the values and calls the
 * plug-in. An outgoing entry joins a type name and shape with a writer, and encode wraps the
 * result in an object with type and payload. The incoming table is built once on first use, and
 * page_protocol lists the shapes of both directions.
 */
#include "bridge/PageProtocol.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "bridge/JsonNumber.h"
#include "bridge/PageMessages.h"
#include "bridge/PageState.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

namespace vantrel
{
namespace
{
using nlohmann::json;

// The payloads the page sends, each with how it is read. Reading only checks types and
// converts; the handlers bound the values.

struct NoPayload
{
    static inline const PayloadShape shape{"none"};
    // Whatever payload came along is ignored, so a superfluous one is no error.
    static NoPayload read(const json&) { return {}; }
};

// Text, null, arrays and objects throw in json_float, but a boolean converts, so true reads as 1.
// Infinities pass through here, which is why handlers bound the value before use.
struct Number
{
    static inline const PayloadShape shape{"number"};
    static Number read(const json& payload) { return {json_float(payload)}; }
    float value;
};

// The library converts nothing to bool: a payload of 0, 1 or "true" throws instead of counting as
// a flag.
struct Flag
{
    static inline const PayloadShape shape{"boolean"};
    static Flag read(const json& payload) { return {payload.get<bool>()}; }
    bool value;
};

struct Text
{
    static inline const PayloadShape shape{"string"};
    static Text read(const json& payload) { return {payload.get<std::string>()}; }
    std::string value;
};

struct NoteNumber
{
    static inline const PayloadShape shape{"number"};
    static NoteNumber read(const json& payload)
    {
        // A float beyond any integer would make the conversion undefined; integers wrap.
        if (payload.is_number_float() && !(std::abs(payload.get<double>()) < 9.2e18))
            throw json::out_of_range::create(406, "note number out of range", &payload);
        // A float loses its fraction and then wraps to eight bits like an integer: 60.7 gives 60
        // and 300 gives 44. Going through int64_t keeps the wrap defined, since converting a float
        // straight to uint8_t is undefined when the value doesn't fit.
        return {payload.is_number_float() ? static_cast<uint8_t>(static_cast<int64_t>(payload.get<double>()))
                                          : payload.get<uint8_t>()};
    }
    uint8_t note;
};

// A number the page sends as seconds: a JSON number (never a flag or text), finite.
double read_seconds(const json& value)
{
    // The type is tested first because get<double> throws its own error on text. Integers pass as
    // well as floats.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw json::type_error::create(302, "seconds must be a finite number", &value);
    return value.get<double>();
}

// A key: a whole number 0..127, which is refused rather than wrapped or bounded.
uint8_t read_key(const json& value)
{
    // 60 and 60.0 pass, while 60.5, -1 and 128 are refused. The range is settled before the cast
    // below, so that cast can't overflow.
    if (!value.is_number() || value.get<double>() != std::floor(value.get<double>()) || value.get<double>() < 0.0
        || value.get<double>() > limits::root_note_max)
        throw json::out_of_range::create(406, "a root note is a whole number from 0 to 127", &value);
    return static_cast<uint8_t>(value.get<double>());
}

// Differs from NoteNumber in that a bad value throws: a root note is stored in the settings, where
// a wrapped one would stay.
struct RootNote
{
    static inline const PayloadShape shape{"number"};
    static RootNote read(const json& payload) { return {read_key(payload)}; }
    uint8_t note;
};

// Reading is all or nothing: one bad element throws and no marker is applied. Just type and
// finiteness are checked here, and an empty array reads as an empty list. The handler puts the
// list to markers_refusal before it reaches the settings.
struct Markers
{
    static inline const PayloadShape shape{"array"};
    static Markers read(const json& payload)
    {
        if (!payload.is_array())
            throw json::type_error::create(302, "markers must be an array", &payload);
        Markers markers;
        for (const auto& marker : payload)
            markers.seconds.push_back(read_seconds(marker));
        return markers;
    }
    std::vector<double> seconds;
};

// Both ends must be present, since at() throws for an absent key. Whether they make a usable part
// is left to trim_refusal in the handler, which also knows the sample's duration.
struct TrimRequest
{
    static inline const PayloadShape shape{"object", {"start", "end"}};
    static TrimRequest read(const json& payload)
    {
        return {{read_seconds(payload.at("start")), read_seconds(payload.at("end"))}};
    }
    Trim trim;
};

// A refusal of values that read but cannot be used, as the reading's own are thrown.
[[noreturn]] void refuse(const std::string& why, const json& payload)
{
    // Throwing the library's exception type lets a caller treat a refused value and a malformed
    // payload alike, as one failed message.
    throw json::other_error::create(501, why, &payload);
}

struct LoadRequest
{
    // A trailing question mark marks a field that may be absent: read asks for rootNote with
    // contains() and for the other two with at(), which throws.
    static inline const PayloadShape shape{"object", {"sample", "audioInfo", "rootNote?"}};
    static LoadRequest read(const json& payload)
    {
        // Both lookups run before the tempo is chosen, so audioInfo.audio has to be there even
        // when the sample's own tempo is used.
        const auto& sample = payload.at("sample");
        const auto& audio = payload.at("audioInfo").at("audio");
        // The values follow the order in which the members are declared. The tempo of 0 is a
        // placeholder that the try block below replaces, or else the read throws.
        LoadRequest request{read_id(sample.at("id")), sample.at("audioId").get<std::string>(), 0.0f,
                            static_cast<uint8_t>(limits::default_root_note)};
        // An absent root note gives 60, but one that is present and null is refused by read_key.
        if (payload.contains("rootNote"))
            request.root_note = read_key(payload.at("rootNote"));
        // The sample's own tempo, else its audio's.
        try
        {
            // An absent, null or text tempo throws and leads to the audio's. A number is taken as
            // it is, so a sample tempo of 0 doesn't fall back; the handler passes it through
            // bounded_loop_tempo. If the audio's tempo can't be read either, its exception leaves
            // read and the load is refused.
            request.bpm = json_float(sample.at("bpm"));
        }
        catch (const json::exception&)
        {
            request.bpm = json_float(audio.at("bpm"));
        }
        return request;
    }
    uint64_t sample_id;
    std::string audio_id;
    float bpm;
    uint8_t root_note;
};

struct SettingsRequest
{
    static inline const PayloadShape shape{
        "object", {"sampleId", "audioId", "attack", "release", "detune", "stretch", "reversed", "loop?"}};
    static SettingsRequest read(const json& payload)
    {
        // Logged before it is read, so that a refused one shows too.
        log_line("Received raw config update: {}", printable(payload.dump()));
        // The values are still unbounded here. The handler calls bound_sample_settings on them
        // before they replace anything.
        return {sample_settings_from_json(payload)};
    }
    SampleSettings settings;
};

struct Gesture
{
    static inline const PayloadShape shape{"object", {"id", "active"}};
    static Gesture read(const json& payload)
    {
        return {payload.at("id").get<std::string>(), payload.at("active").get<bool>()};
    }
    std::string key;
    bool active;
};

// Both tokens are read before the handler runs, so a message with just one of them throws and the
// plug-in keeps the pair it had.
struct TokenPair
{
    static inline const PayloadShape shape{"object", {"accessToken", "refreshToken"}};
    static TokenPair read(const json& payload)
    {
        return {payload.at("accessToken").get<std::string>(), payload.at("refreshToken").get<std::string>()};
    }
    std::string access;
    std::string refresh;
};

struct PreviewRequest
{
    static inline const PayloadShape shape{"object", {"audioId", "bpm?", "gainDb?"}};
    static PreviewRequest read(const json& payload)
    {
        PreviewRequest request{payload.at("audioId").get<std::string>(), std::nullopt, 0.0f};
        // A null tempo counts as an absent one, so the page may send either for audio without a
        // tempo. The gain below is stricter: a null there is refused.
        if (payload.contains("bpm") && !payload.at("bpm").is_null())
            request.bpm = json_float(payload.at("bpm"));
        if (payload.contains("gainDb"))
        {
            // Only a number: a level is never guessed from text or a flag.
            const auto& gain = payload.at("gainDb");
            if (!gain.is_number())
                throw json::type_error::create(302, "gainDb must be a number", &gain);
            request.gain_db = json_float(gain);
        }
        return request;
    }
    std::string audio_id;
    std::optional<float> bpm; // a loop's own tempo
    float gain_db;            // the page's level match; absent: unity
};

struct SaveRequest
{
    static inline const PayloadShape shape{"object", {"name"}};
    static SaveRequest read(const json& payload) { return {payload.at("name").get<std::string>()}; }
    std::string sample_name;
};

// A message from the page: its payload read whole, then handed to its handler.
template <typename Payload, typename Handler>
IncomingMessage from_page(std::string_view type, Handler handler)
{
    // The payload is read in full before the handler is entered, so an exception from read leaves
    // the plug-in untouched. The handler is captured by value because the returned entry outlives
    // this call.
    return {type, Payload::shape, [handler](const json& payload, PageCommands& plugin, PageReplies& replies) {
                handler(Payload::read(payload), plugin, replies);
            }};
}

// A number setting of the loaded sample, bounded; log_name null: not logged.
template <float& (*field)(SampleSettings&), float (*bounded)(float)>
IncomingMessage sample_number(std::string_view type, const char* log_name)
{
    // The field accessor and the bound are template arguments, so the lambda carries nothing but
    // the log name, a pointer to a string literal that stays valid as long as the table. The log
    // shows the number as received, while the edit stores the bounded one.
    return from_page<Number>(type, [log_name](Number number, PageCommands& plugin, PageReplies&) {
        if (log_name != nullptr)
            log_line("Received {} request for sample [{}]", log_name, number.value);
        plugin.edit_settings([used = bounded(number.value)](SampleSettings& settings) { field(settings) = used; });
    });
}

// An accessor is needed because attack sits inside the envelope, and a pointer to a member of
// SampleSettings can't name a nested field. The other accessors follow suit so that sample_number
// can take them all.
float& attack_of(SampleSettings& settings)
{
    return settings.envelope.attack;
}
float& release_of(SampleSettings& settings)
{
    return settings.envelope.release;
}
float& detune_of(SampleSettings& settings)
{
    return settings.detune;
}
float& stretch_of(SampleSettings& settings)
{
    return settings.stretch;
}

// The page's choices of the instrument: a name, logged, read into the player's setting.
template <typename Choice, Choice (*choice_of)(const std::string&), Choice PlayerSettings::*setting>
IncomingMessage player_choice(std::string_view type)
{
    // The name is turned into the enum value while the inner lambda is being built, before
    // edit_player is entered, so the change itself is a plain assignment. Capturing type as a view
    // is sound because the table passes string literals.
    return from_page<Text>(type, [type](const Text& name, PageCommands& plugin, PageReplies&) {
        log_line("Received {} request [{}]", type, printable(name.value));
        plugin.edit_player([choice = choice_of(name.value)](PlayerSettings& player) { player.*setting = choice; });
    });
}

template <float (*bounded)(float), float PlayerSettings::*setting>
IncomingMessage player_number(std::string_view type)
{
    // PlayerSettings holds these numbers directly, so a pointer to member is enough here, unlike
    // the accessors that sample_number takes.
    return from_page<Number>(type, [type](Number number, PageCommands& plugin, PageReplies&) {
        log_line("Received {} request [{}]", type, number.value);
        plugin.edit_player([used = bounded(number.value)](PlayerSettings& player) { player.*setting = used; });
    });
}

// One function serves both kinds of save, which differ in the type name and the SaveKind handed
// on.
IncomingMessage save_slices(std::string_view type, SaveKind kind)
{
    return from_page<SaveRequest>(type, [type, kind](SaveRequest request, PageCommands& plugin, PageReplies&) {
        // The name is logged before the next line moves it away.
        log_line("Received {} request for [{}]", type, printable(request.sample_name));
        plugin.save_slices(kind, std::move(request.sample_name));
    });
}

IncomingMessage page_note(std::string_view type, bool on)
{
    // Page notes go out on MIDI channel 16 at full velocity, whatever the page sent besides the
    // number. JUCE counts channels from 1, so 16 is the last one.
    return from_page<NoteNumber>(type, [on](NoteNumber number, PageCommands& plugin, PageReplies&) {
        plugin.queue_page_note(on ? juce::MidiMessage::noteOn(16, number.note, 1.0f)
                                  : juce::MidiMessage::noteOff(16, number.note, 1.0f));
    });
}

std::vector<IncomingMessage> messages_from_page()
{
    // The page must send these names exactly, and they mix hyphens and underscores: "play-mode"
    // but "slice_mode". Each name should appear once, because the lookup table keeps the first
    // entry of a repeated one.
    return {
        from_page<NoPayload>("ping", [](NoPayload, PageCommands&, PageReplies& replies) { replies.send_config(); }),
        from_page<LoadRequest>("load",
                               [](const LoadRequest& request, PageCommands& plugin, PageReplies&) {
                                   log_line("Received load request for sample [{}]", request.sample_id);
                                   plugin.load_sample(request.sample_id, request.audio_id,
                                                      bounded_loop_tempo(request.bpm), request.root_note);
                               }),
        from_page<SettingsRequest>("config",
                                   [](SettingsRequest request, PageCommands& plugin, PageReplies&) {
                                       // Bounding comes before the edit, so unbounded values never
                                       // reach the stored settings.
                                       bound_sample_settings(request.settings);
                                       // It carries no cut and no part: those stay as they are.
                                       plugin.edit_settings([&request](SampleSettings& settings) {
                                           // The page's settings are the base, and the five fields
                                           // it doesn't send are carried over from the current
                                           // ones before the whole is replaced. The lambda borrows
                                           // request and moves from it, so edit_settings has to
                                           // run it before returning and no more than once.
                                           auto asked = std::move(request.settings);
                                           asked.slice_mode = settings.slice_mode;
                                           asked.sensitivity = settings.sensitivity;
                                           // Moving out of the current settings is fine, as they
                                           // are overwritten three lines on.
                                           asked.markers = std::move(settings.markers);
                                           asked.trim = settings.trim;
                                           asked.root_note = settings.root_note;
                                           settings = std::move(asked);
                                       });
                                   }),
        from_page<Number>("bpm",
                          [](Number number, PageCommands& plugin, PageReplies&) {
                              log_line("Received bpm request for sample [{}]", number.value);
                              plugin.edit_settings([bpm = bounded_loop_tempo(number.value)](SampleSettings& settings) {
                                  // A tempo makes the sample a loop: one without loop settings
                                  // gets default ones first, then this tempo.
                                  if (!settings.loop)
                                      settings.loop = LoopSettings{};
                                  settings.loop->bpm = bpm;
                              });
                          }),
        from_page<Number>("slice",
                          [](Number number, PageCommands& plugin, PageReplies&) {
                              plugin.edit_settings(
                                  [beats = bounded_slice_beats(number.value)](SampleSettings& settings) {
                                      // Unlike a tempo, a slice length doesn't create a loop. For
                                      // a one-shot the message changes nothing.
                                      if (settings.loop)
                                          settings.loop->slice_beats = beats;
                                  });
                          }),
        sample_number<&attack_of, &bounded_attack>("attack", "attack"),
        sample_number<&release_of, &bounded_release>("release", "release"),
        sample_number<&detune_of, &bounded_detune>("detune", "pitch"),
        sample_number<&stretch_of, &bounded_stretch>("stretch", nullptr),
        from_page<Flag>("reverse",
                        [](Flag flag, PageCommands& plugin, PageReplies&) {
                            log_line("Received reverse request for sample [{}]", flag.value);
                            plugin.edit_settings(
                                [value = flag.value](SampleSettings& settings) { settings.reversed = value; });
                        }),
        player_number<&bounded_gain, &PlayerSettings::gain_db>("gain"),
        player_number<&bounded_velocity, &PlayerSettings::velocity_percent>("velocity"),
        player_choice<PlayMode, &play_mode_of, &PlayerSettings::play_mode>("play-mode"),
        player_choice<SliceVoices, &slice_voices_of, &PlayerSettings::slice_voices>("slice-voices"),
        player_choice<Quality, &quality_of, &PlayerSettings::quality>("quality"),
        from_page<Text>("slice_mode",
                        [](const Text& name, PageCommands& plugin, PageReplies&) {
                            log_line("Received slice_mode request [{}]", printable(name.value));
                            // The name is resolved once in the capture, outside the change, so the
                            // edit just stores the mode.
                            plugin.edit_settings([mode = slice_mode_of(name.value)](SampleSettings& settings) {
                                settings.slice_mode = mode;
                            });
                        }),
        from_page<Number>("sensitivity",
                          [](Number number, PageCommands& plugin, PageReplies&) {
                              plugin.edit_settings([used = bounded_sensitivity(number.value)](
                                                       SampleSettings& settings) { settings.sensitivity = used; });
                          }),
        from_page<Markers>("markers",
                           [](Markers markers, PageCommands& plugin, PageReplies&) {
                               // An empty string from markers_refusal means the list is accepted.
                               // The duration passed along is 0 while the sample's length isn't
                               // known. A refusal throws before edit_settings, so the earlier
                               // markers stay.
                               if (const auto why = markers_refusal(markers.seconds, plugin.chosen_duration());
                                   !why.empty())
                                   refuse("markers refused: " + why, json(markers.seconds));
                               // The count is taken here because the edit below moves the list
                               // out.
                               log_line("Received {} markers", markers.seconds.size());
                               // The list is borrowed and moved, so this change too has to run
                               // during the call and just once.
                               plugin.edit_settings([&markers](SampleSettings& settings) {
                                   settings.markers = std::move(markers.seconds);
                               });
                           }),
        from_page<TrimRequest>(
            "trim",
            [](TrimRequest request, PageCommands& plugin, PageReplies&) {
                // Works as for the markers: a reason that isn't empty throws, and the trim in use
                // stays as it was.
                if (const auto why = trim_refusal(request.trim, plugin.chosen_duration()); !why.empty())
                    refuse("trim refused: " + why, json{request.trim.start, request.trim.end});
                log_line("Received trim request [{}, {}]", request.trim.start, request.trim.end);
                // The trim is copied into the change, so nothing here depends on when
                // edit_settings runs it.
                plugin.edit_settings([trim = request.trim](SampleSettings& settings) { settings.trim = trim; });
            }),
        from_page<RootNote>("root_note",
                            [](RootNote root, PageCommands& plugin, PageReplies&) {
                                log_line("Received root_note request [{}]", root.note);
                                // No bound is needed, since read_key has already refused anything
                                // outside 0 to 127.
                                plugin.edit_settings(
                                    [note = root.note](SampleSettings& settings) { settings.root_note = note; });
                            }),
        from_page<Gesture>("gesture",
                           [](const Gesture& gesture, PageCommands& plugin, PageReplies&) {
                               plugin.parameter_gesture(gesture.key, gesture.active);
                           }),
        from_page<TokenPair>("tokens",
                             [](const TokenPair& tokens, PageCommands& plugin, PageReplies&) {
                                 plugin.update_tokens(tokens.access, tokens.refresh);
                             }),
        page_note("note-on", true),
        page_note("note-off", false),
        from_page<Text>("link",
                        [](const Text& url, PageCommands&, PageReplies& replies) { replies.open_link(url.value); }),
        from_page<PreviewRequest>("preview",
                                  [](PreviewRequest request, PageCommands& plugin, PageReplies&) {
                                      // An absent tempo stays absent instead of becoming the
                                      // default, because its presence tells preview_sample that
                                      // the audio is a loop.
                                      std::optional<float> bpm;
                                      if (request.bpm)
                                          bpm = bounded_loop_tempo(*request.bpm);
                                      // Bounded before logging, so the log line shows the gain and
                                      // tempo that are used, unlike the lines of the other number
                                      // settings.
                                      const float gain_db = bounded_preview_gain(request.gain_db);
                                      log_line("Received preview request for audio [{}] at tempo [{}], gain [{} dB]",
                                               printable(request.audio_id), bpm ? fmt::format("{}", *bpm) : "none",
                                               gain_db);
                                      // The id is moved last, after the log line has read it.
                                      plugin.preview_sample(std::move(request.audio_id), bpm, gain_db);
                                  }),
        from_page<NoPayload>("preview-stop",
                             [](NoPayload, PageCommands& plugin, PageReplies&) { plugin.stop_preview(); }),
        save_slices("save-midi", SaveKind::midi),
        save_slices("save-audio", SaveKind::audio),
        from_page<NoPayload>("choose-folder",
                             [](NoPayload, PageCommands& plugin, PageReplies&) { plugin.choose_save_folder(); }),
        from_page<NoPayload>("save-folder",
                             [](NoPayload, PageCommands& plugin, PageReplies&) { plugin.tell_save_folder(); }),
    };
}

const std::vector<IncomingMessage>& incoming_messages()
{
    // Built on the first call; C++ guarantees that a local static is initialised once even if
    // threads race for it. The vector is const from then on, so the pointers that incoming_by_type
    // keeps into it stay valid.
    static const auto messages = messages_from_page();
    return messages;
}

const std::map<std::string_view, const IncomingMessage*>& incoming_by_type()
{
    static const auto table = [] {
        std::map<std::string_view, const IncomingMessage*> by_type;
        // The loop variable must be a reference to the stored entry: with a copy, the pointer put
        // in the map would dangle after each turn. emplace leaves an existing key alone.
        for (const auto& message : incoming_messages())
            by_type.emplace(message.type, &message);
        return by_type;
    }();
    return table;
}

// The messages to the page, each with how its payload is written.

enum class InvalidText
{
    refused, // the send fails, and says so
    replaced,
};

// One kind of message to the page. The payload type is part of the template, so a message can't be
// paired with a writer for another payload. Leaving out invalid_text gives the strict handling.
template <typename Payload>
struct ToPage
{
    std::string_view type;
    PayloadShape payload;
    json (*write)(const Payload&);
    InvalidText invalid_text = InvalidText::refused;
};

json note_report_json(const NoteReport& report)
{
    // Whether the note starts or ends isn't written here, as the message type carries it.
    json note = {
        {"channel", report.channel}, {"note", report.note}, {"velocity", static_cast<double>(report.velocity)}};
    // NaN means the tempo wasn't reported. JSON has no NaN and the library would write null, so
    // the field is left out, matching "bpm?" in the shape.
    if (!std::isnan(report.bpm))
        note["bpm"] = report.bpm;
    return note;
}

json preview_report_json(const PreviewReport& report)
{
    json payload{{"audioId", report.audio_id}, {"state", report.state}};
    // The reason is optional in the shape, so an empty one is left out instead of being sent as
    // empty text.
    if (!report.reason.empty())
        payload["reason"] = report.reason;
    return payload;
}

json saved_json(const SaveReport& report)
{
    return {{"kind", report.kind}, {"folder", report.folder}, {"files", report.files}};
}

// Shares SaveReport with saved_json but sends the reason in place of the folder and files.
// save_report_message picks between the two.
json save_failed_json(const SaveReport& report)
{
    return {{"kind", report.kind}, {"reason", report.reason}};
}

json save_folder_json(const std::string& folder)
{
    // The library turns a braced list of pairs that start with a string into an object, so this
    // gives an object with one field, not an array.
    return {{"folder", folder}};
}

json onsets_json(const SampleOnsets& report)
{
    // Starts as an explicit array so that a sample without onsets sends [] and not null.
    json onsets = json::array();
    for (const auto& onset : report.onsets)
        onsets.push_back({{"time", onset.time}, {"strength", static_cast<double>(onset.strength)}});
    return {{"audioId", report.audio_id}, {"onsets", std::move(onsets)}};
}

// Keeps the strict default, so a string in the state that isn't valid UTF-8 makes state_message
// throw.
const ToPage<PageState> state_to_page{"config", {"object", {"loading", "config?", "player"}}, &page_state_json};
// Note reports hold numbers and no strings from outside, so the handling of invalid text never
// comes into play for these two.
const ToPage<NoteReport> note_on_to_page{
    "note_on", {"object", {"channel", "note", "velocity", "bpm?"}}, &note_report_json};
const ToPage<NoteReport> note_off_to_page{
    "note_off", {"object", {"channel", "note", "velocity", "bpm?"}}, &note_report_json};
// Audio ids and reasons may hold any bytes; the page gets valid text.
const ToPage<PreviewReport> preview_to_page{
    "preview", {"object", {"audioId", "state", "reason?"}}, &preview_report_json, InvalidText::replaced};
const ToPage<SampleOnsets> onsets_to_page{
    "onsets", {"object", {"audioId", "onsets"}}, &onsets_json, InvalidText::replaced};

// Folders and file names may hold any bytes; the page gets valid text.
const ToPage<SaveReport> saved_to_page{
    "saved", {"object", {"kind", "folder", "files"}}, &saved_json, InvalidText::replaced};
const ToPage<SaveReport> save_failed_to_page{
    "save-failed", {"object", {"kind", "reason"}}, &save_failed_json, InvalidText::replaced};
const ToPage<std::string> save_folder_to_page{
    "save-folder", {"object", {"folder"}}, &save_folder_json, InvalidText::replaced};

template <typename Payload>
std::string encode(const ToPage<Payload>& message, const Payload& payload)
{
    // Every message to the page gets this same envelope, the mirror of what handle_page_message
    // reads: a type and a payload.
    const json text{{"type", std::string(message.type)}, {"payload", message.write(payload)}};
    // The -1 asks for compact text on one line and false leaves non-ASCII characters unescaped.
    // The replace handler puts U+FFFD where bytes aren't valid UTF-8, so a folder with odd bytes
    // still reaches the page, though its text may then differ from the real path.
    if (message.invalid_text == InvalidText::replaced)
        return text.dump(-1, ' ', false, json::error_handler_t::replace);
    // Here the default handler applies, and it throws on invalid UTF-8.
    return text.dump();
}

template <typename Payload>
MessageShape shape_of(const ToPage<Payload>& message)
{
    return {message.type, MessageDirection::to_page, message.payload};
}
} // namespace

// Incoming shapes come from the table the lookup uses, so a new incoming message appears by
// itself. An outgoing one has to be added below by hand, or it's sent without being listed.
std::vector<MessageShape> page_protocol()
{
    std::vector<MessageShape> shapes;
    for (const auto& message : incoming_messages())
        shapes.push_back({message.type, MessageDirection::to_plugin, message.payload});
    shapes.push_back(shape_of(state_to_page));
    shapes.push_back(shape_of(note_on_to_page));
    shapes.push_back(shape_of(note_off_to_page));
    shapes.push_back(shape_of(preview_to_page));
    shapes.push_back(shape_of(saved_to_page));
    shapes.push_back(shape_of(save_failed_to_page));
    shapes.push_back(shape_of(save_folder_to_page));
    shapes.push_back(shape_of(onsets_to_page));
    return shapes;
}

// The pointer refers to an entry of the static table, so the caller neither owns nor frees it. The
// match is exact and case-sensitive; nullptr means that no entry has this type.
const IncomingMessage* incoming_page_message(std::string_view type)
{
    const auto& table = incoming_by_type();
    const auto found = table.find(type);
    return found != table.end() ? found->second : nullptr;
}

std::string state_message(const PageState& state)
{
    return encode(state_to_page, state);
}

std::string note_report_message(const NoteReport& report)
{
    // Both entries share a writer and a shape, so the on flag decides nothing but the type name.
    return encode(report.on ? note_on_to_page : note_off_to_page, report);
}

std::string preview_message(const PreviewReport& report)
{
    return encode(preview_to_page, report);
}

std::string save_report_message(const SaveReport& report)
{
    // An empty reason is what marks success. A failed save must therefore carry a reason, or the
    // page is told that it was saved.
    return encode(report.reason.empty() ? saved_to_page : save_failed_to_page, report);
}

std::string save_folder_message(const std::string& folder)
{
    return encode(save_folder_to_page, folder);
}

std::string onsets_message(const SampleOnsets& report)
{
    // Onset times go out as seconds in the source, unrounded, next to the audio id that tells the
    // page which sample they belong to.
    return encode(onsets_to_page, report);
}
} // namespace vantrel
