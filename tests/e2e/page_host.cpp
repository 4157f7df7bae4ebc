// The real plug-in behind the page's browser tests (web/test/support/plugin-host.mjs): a
// host with a processor, its editor (never shown) and the editor's page socket on
// loopback, and an audio thread rendering at the pace of a sound card. It prints the
// address the editor would load, with the socket key in its fragment, then takes
// commands on standard input, as a host and its user would act.
//
// Usage: page_host --origin WEB_APP_ORIGIN --folder EMPTY_FOLDER [--service WHERE [--ca CA_PEM]]
//   WHERE: "scripted" (default), an in-process service that hands out one FLAC for every
//   audio id; "silent", one that accepts connections and never answers; or the HOST:PORT
//   of a real service, whose CA certificate --ca names.
// The folder holds the plug-in's data folder, a link opener that only reports, and
// saves/, where the plug-in saves slices (never the user's music folder).
//
// Standard output: the plug-in's own log lines, and lines of the host starting "host: ":
//   host: address URL                       once, when the socket listens
//   host: reply ID JSON                     the answer to command ID
//   host: note-on|note-off CHANNEL NOTE     a note the plug-in rendered
//   host: parameter KEY VALUE               the plug-in told the host a parameter's value
//   host: gesture-begin|gesture-end KEY     the plug-in began or ended a change gesture
//   host: opened URL                        the plug-in opened a link in the browser
// Commands, one a line, "ID NAME [ARGUMENTS]", each answered once it is done:
//   address              the editor's page address with the state as it is now
//   state                the state as the page reads it
//   restore JSON         a saved state holding {"config": page config, "player": page player}
//   save                 the state as the host saves it with a project, {"saved": BASE64}
//   reopen BASE64        a state the host saved, given back as on opening the project
//   player JSON          the host automates the player parameters given in the page's form
//   tokens ACCESS REFRESH          a token pair, as the page hands one over
//   refused-tokens       a pair the service refuses, as after the session ended
//   auth                 the token pair the plug-in holds
//   note-on|note-off N   a MIDI note from the host, channel 1, in the next block
//   audio on|off         the host renders blocks or stops rendering (a stopped device)
//   drop                 breaks every page connection, as a failing network would
// It ends on end of input, SIGINT or SIGTERM.
#include "base/Log.h"
#include "bridge/PageState.h"
#include "editor/PluginEditor.h"
#include "plugin/HostParameters.h"
#include "plugin/SaveFolder.h"
#include "plugin/SampleSettingsConversion.h"
#include "support/TestCertificates.h"
#include "support/TestFileServer.h"
#include "support/TestFlac.h"
#include "support/TestService.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
using namespace vantrel;
using nlohmann::json;

template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args)
{
    log_line("host: {}", fmt::format(format, std::forward<Args>(args)...));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The service the processor talks to, and what the host knows of it.
struct ServiceWorld
{
    ServiceSettings settings;
    std::unique_ptr<testing::TestService> scripted;
    std::unique_ptr<testing::TestFileServer> files;
    std::unique_ptr<testing::SilentServer> silent;

    static constexpr const char* refused_token = "refused-by-the-service";

    ServiceWorld(const std::string& where, const std::string& ca_file, const std::string& origin)
    {
        settings.web_app_origin = origin;
        if (where == "silent")
        {
            silent = std::make_unique<testing::SilentServer>();
            settings.endpoint = "127.0.0.1:" + std::to_string(silent->port());
            return;
        }
        if (where != "scripted")
        {
            settings.endpoint = where;
            settings.root_certificates = read_file(ca_file);
            return;
        }
        const auto authority = testing::make_certificate_authority("Vantrel Page Host CA");
        scripted = std::make_unique<testing::TestService>(testing::make_localhost_identity(authority));
        settings.endpoint = scripted->endpoint();
        settings.root_certificates = authority.certificate_pem;
        scripted->refuse_token(refused_token);
        // Every audio id is the same short stereo tone.
        files = std::make_unique<testing::TestFileServer>(nullptr);
        files->raw().Get(
            R"(/audio/([^/]+)\.flac)",
            [audio = testing::flac_file(2, 1.5, 44100.0)](const httplib::Request&, httplib::Response& response) {
                response.set_content(audio, "audio/flac");
            });
        scripted->set_audio_url(files->base_url("127.0.0.1") + "/audio/{id}.flac");
    }
};

// What a host hears from the plug-in about its parameters.
class HostView final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor* processor, int index, float normalised) override
    {
        if (const auto* parameter = ranged(processor, index))
            say("parameter {} {}", parameter->getParameterID().toStdString(), parameter->convertFrom0to1(normalised));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* processor, int index) override
    {
        if (const auto* parameter = ranged(processor, index))
            say("gesture-begin {}", parameter->getParameterID().toStdString());
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* processor, int index) override
    {
        if (const auto* parameter = ranged(processor, index))
            say("gesture-end {}", parameter->getParameterID().toStdString());
    }

private:
    static const juce::RangedAudioParameter* ranged(juce::AudioProcessor* processor, int index)
    {
        return dynamic_cast<const juce::RangedAudioParameter*>(processor->getParameters()[index]);
    }
};

// The host's audio thread: a block of 256 frames at 48 kHz every 5.3 ms, with the MIDI
// the host plays; reports the notes the plug-in rendered.
class Renderer
{
public:
    static constexpr double sample_rate = 48000.0;
    static constexpr int block = 256;

    explicit Renderer(AudioPluginAudioProcessor& processor) : processor(processor)
    {
        processor.prepareToPlay(sample_rate, block);
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // Once it returns, no block is being rendered or will be until rendering resumes.
    void set_rendering(bool on)
    {
        const std::scoped_lock lock(block_mutex);
        rendering = on;
    }

    void play(const juce::MidiMessage& note)
    {
        const std::scoped_lock lock(notes_mutex);
        pending.addEvent(note, 0);
    }

private:
    void run(const std::stop_token& stop)
    {
        juce::AudioBuffer<float> buffer(2, block);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(block / sample_rate));
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested())
        {
            {
                const std::scoped_lock lock(block_mutex);
                if (rendering)
                {
                    juce::MidiBuffer midi;
                    {
                        const std::scoped_lock notes(notes_mutex);
                        midi.swapWith(pending);
                    }
                    processor.processBlock(buffer, midi);
                    // The buffer now holds the notes played: the host's and the page's.
                    for (const auto event : midi)
                    {
                        const auto message = event.getMessage();
                        if (message.isNoteOnOrOff())
                            say("{} {} {}", message.isNoteOn() ? "note-on" : "note-off", message.getChannel(),
                                message.getNoteNumber());
                    }
                }
            }
            next += period;
            const auto now = std::chrono::steady_clock::now();
            // A machine too busy to keep up loses the time instead of rushing after it.
            if (next < now - 20 * period)
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    AudioPluginAudioProcessor& processor;
    std::mutex block_mutex;
    bool rendering = true;
    std::mutex notes_mutex;
    juce::MidiBuffer pending;
    std::jthread thread;
};

// Breaks the page connections of the socket listening on port, from inside: the socket
// thread then meets their end as it would a broken network.
int drop_connections(uint16_t port)
{
    int dropped = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        int fd = -1;
        try
        {
            fd = std::stoi(entry.path().filename().string());
        }
        catch (const std::exception&)
        {
            continue;
        }
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != port)
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        // The listening socket has no peer and stays.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        if (::shutdown(fd, SHUT_RDWR) == 0)
            ++dropped;
    }
    return dropped;
}

PlayerSettings player_with(PlayerSettings player, const json& page)
{
    player.gain_db = page.value("gain", player.gain_db);
    player.velocity_percent = page.value("velocity", player.velocity_percent);
    if (page.contains("playMode"))
        player.play_mode = play_mode_of(page.at("playMode").get<std::string>());
    if (page.contains("sliceVoices"))
        player.slice_voices = slice_voices_of(page.at("sliceVoices").get<std::string>());
    if (page.contains("quality"))
        player.quality = quality_of(page.at("quality").get<std::string>());
    return player;
}

class Host
{
public:
    explicit Host(const ServiceWorld& world)
        : processor(world.settings, [](AudioPluginAudioProcessor& p) { return make_plugin_editor(p); })
    {
        processor.addListener(&view);
        editor.reset(dynamic_cast<AudioPluginAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        if (editor == nullptr || !editor->start_ui_server())
            throw std::runtime_error("the page socket did not start");
        renderer = std::make_unique<Renderer>(processor);
    }

    ~Host()
    {
        renderer.reset();
        editor.reset();
        processor.removeListener(&view);
    }

    std::string address() { return editor->page_address(); }

    // Message thread.
    json run(const std::string& name, const std::string& arguments)
    {
        if (name == "address")
            return {{"address", address()}};
        if (name == "state")
            return page_state_json(processor.page_state());
        if (name == "restore")
            return restore(json::parse(arguments));
        if (name == "save")
        {
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            return {{"saved", saved.toBase64Encoding().toStdString()}};
        }
        if (name == "reopen")
        {
            juce::MemoryBlock saved;
            if (!saved.fromBase64Encoding(arguments))
                throw std::invalid_argument("not a saved state");
            processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            return json::object();
        }
        if (name == "player")
            return automate(json::parse(arguments));
        if (name == "tokens")
        {
            std::istringstream words(arguments);
            std::string access;
            std::string refresh;
            words >> access >> refresh;
            processor.update_tokens(access, refresh);
            return json::object();
        }
        if (name == "refused-tokens")
        {
            // The real service refuses a pair it never issued.
            processor.update_tokens(ServiceWorld::refused_token, ServiceWorld::refused_token);
            return json::object();
        }
        if (name == "auth")
        {
            const auto tokens = service_parts(processor).auth().current_tokens();
            return {{"accessToken", tokens.access_token()}, {"refreshToken", tokens.refresh_token()}};
        }
        if (name == "note-on" || name == "note-off")
        {
            const int note = std::stoi(arguments);
            renderer->play(name == "note-on" ? juce::MidiMessage::noteOn(1, note, 1.0f)
                                             : juce::MidiMessage::noteOff(1, note, 1.0f));
            return json::object();
        }
        if (name == "audio")
        {
            renderer->set_rendering(arguments == "on");
            return json::object();
        }
        if (name == "drop")
            return {{"dropped", drop_connections(processor.page_bridge().port())}};
        throw std::invalid_argument("unknown command " + name);
    }

private:
    json restore(const json& state)
    {
        PluginConfig config;
        if (state.contains("config"))
            *config.mutable_loaded_sample() = sample_config_of(sample_settings_from_json(state.at("config")));
        if (state.contains("player"))
            store_player_settings(player_with({}, state.at("player")), config);
        const auto bytes = config.SerializeAsString();
        processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        return json::object();
    }

    // As a host plays automation: the value is set, and the plug-in finds it.
    json automate(const json& changes)
    {
        auto& parameters = parameter_parts(processor).host_parameters();
        const auto before = parameters.player();
        const auto after = player_with(before, changes);
        for (int i = 0; i < parameter_count; ++i)
        {
            const auto id = static_cast<ParameterId>(i);
            const auto value = player_setting(after, id);
            if (!value || player_setting(before, id) == value)
                continue;
            // As the plug-in wrappers take a host's change: the value, then its listeners.
            juce::AudioProcessorParameter& parameter = parameters.parameter(id);
            const float normalised = parameters.parameter(id).convertTo0to1(*value);
            parameter.setValue(normalised);
            parameter.sendValueChangedMessageToListeners(normalised);
        }
        return json::object();
    }

    HostView view;
    AudioPluginAudioProcessor processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    std::unique_ptr<Renderer> renderer;
};

// Reads commands until the input ends or stop is asked, posting each to the message thread.
void read_commands(const std::stop_token& stop, Host& host)
{
    std::string pending;
    char chunk[4096];
    while (!stop.stop_requested())
    {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
        {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            juce::MessageManager::callAsync([&host, line] {
                std::istringstream words(line);
                std::string id;
                std::string name;
                words >> id >> name;
                std::string arguments;
                std::getline(words >> std::ws, arguments);
                json reply;
                try
                {
                    reply = host.run(name, arguments);
                }
                catch (const std::exception& error)
                {
                    reply = {{"error", error.what()}};
                }
                say("reply {} {}", id, reply.dump(-1, ' ', false, json::error_handler_t::replace));
            });
        }
    }
    juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
}

// A link opener first on the PATH that reports the link instead of opening a browser.
void install_link_opener(const std::filesystem::path& folder)
{
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const auto opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf 'host: opened %s\\n' \"$1\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}
} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options{{"--service", "scripted"}};
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || !options.contains("--origin") || !options.contains("--folder")
        || (options.at("--service") != "scripted" && options.at("--service") != "silent" && !options.contains("--ca")))
    {
        std::fprintf(stderr,
                     "usage: page_host --origin WEB_APP_ORIGIN --folder EMPTY_FOLDER "
                     "[--service scripted|silent|HOST:PORT [--ca CA_PEM]]\n");
        return 2;
    }
    // Signals are taken by one thread, never in the middle of another's work.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::filesystem::path folder = options.at("--folder");
    std::filesystem::create_directories(folder / "data");
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    install_link_opener(folder);
    std::filesystem::create_directories(folder / "saves");
    remember_save_folder(folder / "saves");

    const juce::ScopedJuceInitialiser_GUI juce_runtime;
    try
    {
        ServiceWorld world(options.at("--service"), options["--ca"], options.at("--origin"));
        Host host(world);
        say("address {}", host.address());
        std::jthread commands([&host](std::stop_token stop) { read_commands(stop, host); });
        std::jthread signal_waiter([signals] {
            int received = 0;
            if (sigwait(&signals, &received) == 0 && received != SIGUSR2)
                juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        commands.request_stop();
        commands.join();
        // The waiter ends on a signal of its own if none came.
        pthread_kill(signal_waiter.native_handle(), SIGUSR2);
        signal_waiter.join();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "page_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
