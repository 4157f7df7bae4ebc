// The editor in a real window under an X server: the browser loads the page address from
// a local web server, the page's script connects back over the UI socket, the size is
// kept in the state, and an idle open editor leaves the processor cores alone.
// Prints "N passed, N failed"; run under xvfb-run.
#include "editor/PluginEditor.h"
#include "support/ForeignListener.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace juce
{
// The message loop's single step (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using vantrel::AudioPluginAudioProcessor;
using vantrel::AudioPluginAudioProcessorEditor;

int passed = 0;
int failed = 0;

void check(bool condition, const std::string& what)
{
    (condition ? passed : failed)++;
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
}

const char* page = R"(<!doctype html><html><body style="background:#1c1c1c">
<script>
const port = new URLSearchParams(location.search).get("port");
const key = new URLSearchParams(location.hash.slice(1)).get("key");
const socket = new WebSocket("ws://127.0.0.1:" + port + "/?key=" + key);
socket.onopen = () => fetch("/report?event=open");
socket.onmessage = (message) => fetch("/report?event=" + encodeURIComponent(message.data));
</script></body></html>)";

// The page's web server: remembers every request target and the user agent.
struct PageServer
{
    httplib::Server server;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> targets;
    std::string user_agent;
    std::jthread runner;

    explicit PageServer(int fixed_port = 0)
    {
        server.Get("/connect", [this](const httplib::Request& request, httplib::Response& response) {
            {
                const std::scoped_lock lock(mutex);
                user_agent = request.get_header_value("User-Agent");
            }
            response.set_content(page, "text/html");
        });
        server.Get("/report", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("", "text/plain");
        });
        server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            const std::scoped_lock lock(mutex);
            targets.push_back(request.target);
        });
        port = fixed_port == 0 ? server.bind_to_any_port("127.0.0.1")
                               : (server.bind_to_port("127.0.0.1", fixed_port) ? fixed_port : -1);
        runner = std::jthread([this] { server.listen_after_bind(); });
        // A stop before the loop runs would be ignored and hang the destructor.
        while (port > 0 && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PageServer() { server.stop(); }

    bool saw(const std::function<bool(const std::string&)>& wanted)
    {
        const std::scoped_lock lock(mutex);
        for (const auto& target : targets)
            if (wanted(target))
                return true;
        return false;
    }
};

long cpu_ticks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// This process and its children (the browser).
long family_cpu_ticks()
{
    long total = cpu_ticks(getpid());
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (int child; children >> child;)
        total += cpu_ticks(child);
    return total;
}

// Runs steps on the message thread, one per timer tick, each until it says it is done.
class Scenario : public juce::Timer
{
public:
    struct Step
    {
        std::string name;
        std::function<bool()> done;
        int limit_ms;
    };

    void add(std::string name, std::function<bool()> done, int limit_ms = 20000)
    {
        steps.push_back({std::move(name), std::move(done), limit_ms});
    }

    void timerCallback() override
    {
        if (current >= steps.size())
        {
            stopTimer();
            finished = true;
            return;
        }
        auto& step = steps[current];
        if (started == 0)
            started = juce::Time::getMillisecondCounter();
        const bool done = step.done();
        const bool late = juce::Time::getMillisecondCounter() - started > static_cast<juce::uint32>(step.limit_ms);
        if (done || late)
        {
            check(done, step.name);
            ++current;
            started = 0;
        }
    }

    // Dispatches messages until every step has ended. JUCE's own dispatch loop cannot be
    // used: once stopped it returns at once ever after, so a second scenario never ran.
    void run()
    {
        startTimer(50);
        while (!finished)
            if (!juce::dispatchNextMessageOnSystemQueue(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::vector<Step> steps;
    size_t current = 0;
    juce::uint32 started = 0;
    bool finished = false;
};

// A window showing the editor, as a host shows it.
std::unique_ptr<juce::DocumentWindow> show_in_window(juce::AudioProcessorEditor& editor)
{
    auto window = std::make_unique<juce::DocumentWindow>("Vantrel", vantrel::background_colour, 0);
    window->setUsingNativeTitleBar(false);
    window->setContentNonOwned(&editor, true);
    window->setVisible(true);
    return window;
}

// Takes the editor out of its window and destroys both, as a host closing it does.
void close_editor(AudioPluginAudioProcessor& processor, std::unique_ptr<juce::DocumentWindow>& window,
                  std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    window->clearContentComponent();
    window.reset();
    processor.editorBeingDeleted(editor.get());
    editor.reset();
}

// Xlib's own header defines macros that clash with the web server's names.
extern "C"
{
    struct _XDisplay;
    using XErrorHandlerFunction = int (*)(_XDisplay*, void*);
    XErrorHandlerFunction XSetErrorHandler(XErrorHandlerFunction handler);
    int XInitThreads();
}

// A bare X server has no window manager, so JUCE's window set-up asks for atoms that
// do not exist; a real host (or JUCE's own application wrapper) tolerates that.
int ignore_x_errors(_XDisplay*, void*)
{
    return 0;
}
} // namespace

int main()
{
    // Forked before any thread starts.
    vantrel::testing::ForeignListener foreign;
    XInitThreads();
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-editor-XXXXXX";
    const std::string data = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    {
        PageServer pages;
        const auto origin = "http://127.0.0.1:" + std::to_string(pages.port);
        AudioPluginAudioProcessor processor({"127.0.0.1:9", "", origin}, vantrel::make_plugin_editor);

        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto* ours = dynamic_cast<AudioPluginAudioProcessorEditor*>(editor.get());
        check(ours != nullptr, "the processor makes our editor");
        check(editor->getWidth() == 800 && editor->getHeight() == 700, "a new editor is 800 x 700");
        check(editor->getConstrainer()->getMinimumWidth() == 400 && editor->getConstrainer()->getMinimumHeight() == 560,
              "it cannot be made smaller than 400 x 560");
        check(dynamic_cast<DocumentWindowLnF*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr,
              "the dark look is the default while it exists");

        // JUCE connects to the X server on its first display query and installs its own
        // error handler then; ours replaces it.
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        XSetErrorHandler(ignore_x_errors);
        auto window = std::make_unique<juce::DocumentWindow>("Vantrel", vantrel::background_colour, 0);
        window->setUsingNativeTitleBar(false);
        window->setContentNonOwned(editor.get(), true);
        window->setVisible(true);

        long idle_start_ticks = 0;
        juce::uint32 idle_start_ms = 0;
        double idle_percent = 0.0;
        const auto size_in_state = [&](uint32_t w, uint32_t h) {
            const auto size = processor.saved_editor_size();
            return size && size->width() == w && size->height() == h;
        };

        Scenario scenario;
        scenario.add("opening it stores its size in the state", [&] { return size_in_state(800, 700); });
        scenario.add("the browser asks the web server for the page",
                     [&] { return pages.saw([](const std::string& t) { return t.rfind("/connect?", 0) == 0; }); });
        scenario.add(
            "the page address is /connect?port=..&sampler=..&version=2.2.0&host=DAW",
            [&] {
                const auto expected = "/connect?port=" + std::to_string(ours->port())
                    + "&sampler=%7B%22loading%22%3Afalse%2C%22player%22%3A%7B%22gain%22%3A0.0%2C%22playMode%22%3A"
                      "%22gate%22%2C%22quality%22%3A%22standard%22%2C%22sliceVoices%22%3A%22poly%22%2C%22velocity%22"
                      "%3A100.0%7D%7D&version=2.2.0&host=DAW";
                return pages.saw([&](const std::string& t) { return t == expected; });
            },
            1000);
        scenario.add(
            "the user agent ends in Vantrel/2.2.0",
            [&] {
                const std::scoped_lock lock(pages.mutex);
                return pages.user_agent.size() > 13
                    && pages.user_agent.substr(pages.user_agent.size() - 13) == "Vantrel/2.2.0";
            },
            1000);
        scenario.add("the page's script connects to the UI socket",
                     [&] { return pages.saw([](const std::string& t) { return t == "/report?event=open"; }); });
        scenario.add("and receives the state", [&] {
            return pages.saw(
                [](const std::string& t) { return t.find("%22type%22%3A%22config%22") != std::string::npos; });
        });
        scenario.add("resizing stores the new size", [&] {
            editor->setSize(1000, 900);
            return size_in_state(1000, 900);
        });
        scenario.add(
            "an idle open editor uses under 5 % of a core",
            [&] {
                if (idle_start_ms == 0)
                {
                    idle_start_ms = juce::Time::getMillisecondCounter();
                    idle_start_ticks = family_cpu_ticks();
                    return false;
                }
                const auto elapsed = juce::Time::getMillisecondCounter() - idle_start_ms;
                if (elapsed < 4000)
                    return false;
                idle_percent =
                    100.0 * (family_cpu_ticks() - idle_start_ticks) / sysconf(_SC_CLK_TCK) / (elapsed / 1000.0);
                std::printf("idle editor CPU: %.1f %% of a core\n", idle_percent);
                return idle_percent < 5.0;
            },
            8000);
        scenario.run();

        close_editor(processor, window, editor);
        check(dynamic_cast<DocumentWindowLnF*>(&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr,
              "closing it restores the framework's look");
    }
    {
        // A page nobody serves: a plain message with a Retry button, and Retry loads the
        // page once it is there. In the same JUCE run: JUCE's GUI starts once a process.
        // A port that was free a moment ago (httplib's server would keep listening on it).
        int free_port = 0;
        {
            const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
            free_port = ntohs(address.sin_port);
            ::close(probe);
        }
        AudioPluginAudioProcessor processor({"127.0.0.1:9", "", "http://127.0.0.1:" + std::to_string(free_port)},
                                            vantrel::make_plugin_editor);
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto* ours = dynamic_cast<AudioPluginAudioProcessorEditor*>(editor.get());
        auto window = show_in_window(*editor);
        std::unique_ptr<PageServer> late_pages;

        Scenario scenario;
        scenario.add("an unreachable page shows a message with a Retry button",
                     [&] { return ours->page_unavailable(); });
        scenario.add("Retry loads the page once it is served", [&] {
            if (late_pages == nullptr)
            {
                late_pages = std::make_unique<PageServer>(free_port);
                ours->retry_page();
            }
            return !ours->page_unavailable()
                && late_pages->saw([](const std::string& t) { return t == "/report?event=open"; });
        });
        scenario.run();
        close_editor(processor, window, editor);
    }
    if (foreign.port() != 0)
    {
        // The page's port held by another user's program: the editor says so and never
        // loads from it, so the socket key goes nowhere.
        AudioPluginAudioProcessor processor({"127.0.0.1:9", "", "http://127.0.0.1:" + std::to_string(foreign.port())},
                                            vantrel::make_plugin_editor);
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto* ours = dynamic_cast<AudioPluginAudioProcessorEditor*>(editor.get());
        auto window = show_in_window(*editor);
        juce::uint32 shown_at = 0;
        Scenario scenario;
        scenario.add("a page port held by another user shows why instead of the page",
                     [&] { return ours->page_unavailable(); });
        scenario.add("and nothing connects to that program", [&] {
            if (shown_at == 0)
                shown_at = juce::Time::getMillisecondCounter();
            return juce::Time::getMillisecondCounter() - shown_at > 1500 && foreign.connections() == 0;
        });
        scenario.add("Retry checks again and still refuses", [&] {
            ours->retry_page();
            return ours->page_unavailable() && foreign.connections() == 0;
        });
        scenario.run();
        close_editor(processor, window, editor);
    }
    else
        std::printf("skipped: a page port held by another user (needs root)\n");
    std::filesystem::remove_all(data);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
