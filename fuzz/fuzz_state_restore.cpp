// Host project state: whatever bytes a project file holds are restored, then saved.
#include "FuzzProcessor.h"

#include "base/Version.h"

#include <cstdint>
#include <limits>
#include <string>

namespace
{
using namespace vantrel;
using namespace vantrel::fuzzing;

std::string saved_state(AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    auto& processor = fuzz_processor();
    processor.setStateInformation(data, static_cast<int>(size));
    FUZZ_CHECK(is_bounded(published(processor)));

    // The synchroniser thread updates the applied sample meanwhile, so the saved state
    // is checked for what holds at any moment, not compared byte for byte.
    PluginConfig saved;
    FUZZ_CHECK(saved.ParseFromString(saved_state(processor)));
    FUZZ_CHECK(saved.version() == plugin_version);
    if (saved.has_loaded_sample())
        FUZZ_CHECK(is_bounded(saved.loaded_sample()));
    if (saved.has_size())
    {
        FUZZ_CHECK(saved.size().width() >= limits::editor_min_width);
        FUZZ_CHECK(saved.size().height() >= limits::editor_min_height);
        FUZZ_CHECK(saved.size().width() <= limits::editor_max_pixels);
        FUZZ_CHECK(saved.size().height() <= limits::editor_max_pixels);
    }
    return 0;
}
