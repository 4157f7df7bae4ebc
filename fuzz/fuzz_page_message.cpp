// Page messages as the UI socket hands them over, without the socket.
#include "FuzzProcessor.h"
#include "base/ThreadRole.h"

#include "bridge/PageMessages.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace
{
using namespace vantrel;
using namespace vantrel::fuzzing;

// Records instead of answering: a fuzzer must never start a browser.
class RecordedReplies : public PageReplies
{
public:
    void send_config() override { ++configs_sent; }
    void open_link(const std::string& url) override { links.push_back(url); }

    int configs_sent = 0;
    std::vector<std::string> links;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    auto& processor = fuzz_processor();
    processor.prepareToPlay(48000.0, 64);
    // From a chosen sample on, every setting is in range, and must stay so.
    processor.load_sample(1, "chosen", std::nullopt, 60);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& processor = fuzz_processor();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto before = published(processor).SerializeAsString();
    RecordedReplies replies;
    bool refused = false;
    try
    {
        const ScopedThreadRole socket(ThreadRole::socket);
        handle_page_message(processor, replies, text);
    }
    catch (const std::exception&)
    {
        refused = true;
    }

    const auto after = published(processor);
    FUZZ_CHECK(is_bounded(after));
    // A malformed message is refused whole: nothing of it is applied.
    if (refused)
        FUZZ_CHECK(after.SerializeAsString() == before);

    // Page notes wait for the audio thread; one block takes them in.
    juce::AudioBuffer<float> block(2, 64);
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    return 0;
}
