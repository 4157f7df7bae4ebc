// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a DAW would,
// and checks what a host sees: name, buses, programs, MIDI round trip, rendering and
// the saved state. Usage: vst3_host PATH_TO_BUNDLE.vst3
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace
{
int passed = 0;
int failed = 0;

void check(bool condition, const char* what)
{
    (condition ? passed : failed)++;
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format,
                                                const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription(description, 48000.0, 512, error);
    if (instance == nullptr)
        std::printf("load error: %s\n", error.toRawUTF8());
    return instance;
}

bool has_note_on(const juce::MidiBuffer& midi, int note)
{
    for (const auto metadata : midi)
        if (metadata.getMessage().isNoteOn() && metadata.getMessage().getNoteNumber() == note)
            return true;
    return false;
}

// JUCE's VST3 host keeps the component's state base64-encoded inside its own XML.
bool component_state_holds(const juce::MemoryBlock& host_state, const std::string& bytes)
{
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(host_state.getData(), static_cast<int>(host_state.getSize()));
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
        return false;
    juce::MemoryBlock component;
    if (!component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
        return false;
    const auto* begin = static_cast<const char*>(component.getData());
    const auto* end = begin + component.getSize();
    return std::search(begin, end, bytes.begin(), bytes.end()) != end;
}

// What a host sees of each parameter: the VST3 ID (JUCE's wrapper hashes the string ID, and
// saved automation refers to it), the name, the default as the plug-in prints it, a value
// set by the host (normalised) with the text it must print; the state keeps each, with or
// without a sample loaded.
struct ParameterCase
{
    const char* id;
    const char* name;
    const char* default_text;
    float set_to;
    const char* set_text;
};

constexpr std::array<ParameterCase, 13> parameter_cases{{
    {"attack", "Attack", "0.000", 0.5f, "1.000"}, // skewed: 1 s at half the travel
    {"release", "Release", "0.010", 0.5f, "1.000"},
    {"detune", "Detune", "0.00", 0.625f, "12.00"},
    {"stretch", "Stretch", "1.000", 0.75f, "2.000"},           // logarithmic from 0.25 to 4
    {"slice_length", "Slice length", "4.000", 0.75f, "8.000"}, // logarithmic from 1/64 to 64
    {"reverse", "Reverse", "Off", 1.0f, "On"},
    {"gain", "Gain", "0.00", 0.75f, "-6.00"},
    {"velocity", "Velocity", "100.0", 0.5f, "50.0"},
    {"play_mode", "Play mode", "Gate", 1.0f, "To end"},
    {"slice_voices", "Slices", "Poly", 1.0f, "Mono"},
    {"quality", "Quality", "Standard", 1.0f, "High"},
    {"slice_mode", "Slice mode", "Beats", 1.0f, "Manual"},
    {"sensitivity", "Sensitivity", "50.0", 0.25f, "25.0"},
}};

juce::AudioProcessorParameter* parameter_with_id(juce::AudioPluginInstance& plugin, const char* id)
{
    const auto vst3_id = juce::String(static_cast<juce::uint32>(juce::String(id).hashCode()) & 0x7fffffffu);
    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (hosted->getParameterID() == vst3_id)
                return parameter;
    return nullptr;
}

std::string text_of(const juce::AudioProcessorParameter& parameter, float value)
{
    return parameter.getText(value, 64).toStdString();
}

// Parameter changes reach the plug-in's processor with the next block, as in any host; the
// blocks come at about the pace of real time.
void render_for(juce::AudioPluginInstance& plugin, int milliseconds)
{
    juce::AudioBuffer<float> buffer(2, 512);
    for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
    {
        juce::MidiBuffer midi;
        buffer.clear();
        plugin.processBlock(buffer, midi);
        juce::Thread::sleep(10);
    }
}

void check_parameters(juce::VST3PluginFormat& format, const juce::PluginDescription& description)
{
    auto plugin = load(format, description);
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay(48000.0, 512);
    for (const auto& test : parameter_cases)
    {
        const auto what = [&](const std::string& text) { return std::string(test.id) + ": " + text; };
        auto* parameter = parameter_with_id(*plugin, test.id);
        check(parameter != nullptr, what("found by its VST3 ID").c_str());
        if (parameter == nullptr)
            continue;
        check(parameter->getName(64) == test.name, what("named " + std::string(test.name)).c_str());
        check(parameter->isAutomatable(), what("automatable").c_str());
        check(std::abs(parameter->getValue() - parameter->getDefaultValue()) < 1e-6f,
              what("starts at its default").c_str());
        check(text_of(*parameter, parameter->getDefaultValue()) == test.default_text,
              what("default prints as " + std::string(test.default_text) + " (got "
                   + text_of(*parameter, parameter->getDefaultValue()) + ")")
                  .c_str());
        parameter->setValueNotifyingHost(test.set_to);
        check(std::abs(parameter->getValue() - test.set_to) < 1e-4f, what("reads back the value set").c_str());
        check(text_of(*parameter, parameter->getValue()) == test.set_text,
              what("set value prints as " + std::string(test.set_text) + " (got "
                   + text_of(*parameter, parameter->getValue()) + ")")
                  .c_str());
    }
    // The sample settings reach the saved state once the plug-in has taken them in (a change
    // is held 200 ms before the sample is prepared again); a host saves later than that.
    render_for(*plugin, 1000);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    plugin->releaseResources();
    auto restored = load(format, description);
    check(restored != nullptr, "a second instance loads");
    if (restored == nullptr)
        return;
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    restored->prepareToPlay(48000.0, 512);
    render_for(*restored, 100);
    for (const auto& test : parameter_cases)
    {
        auto* parameter = parameter_with_id(*restored, test.id);
        if (parameter == nullptr)
            continue; // reported above
        check(text_of(*parameter, parameter->getValue()) == test.set_text,
              (std::string(test.id) + ": the saved state brings back " + test.set_text + " (got "
               + text_of(*parameter, parameter->getValue()) + ")")
                  .c_str());
    }
    restored->releaseResources();
}

void run(const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle);
    check(types.size() == 1, "the bundle holds one plug-in");
    if (types.isEmpty())
        return;
    const auto& description = *types[0];
    check(description.name == "Vantrel", "its name is Vantrel");
    check(description.isInstrument, "it is an instrument");

    auto plugin = load(format, description);
    check(plugin != nullptr, "it loads");
    if (plugin == nullptr)
        return;
    check(plugin->getName() == "Vantrel", "the instance is named Vantrel");
    check(plugin->getBusCount(true) == 0, "no input bus");
    check(plugin->getBusCount(false) == 1, "one output bus");
    check(plugin->getTotalNumOutputChannels() == 2, "stereo output");
    check(plugin->getBus(false, 0) != nullptr && plugin->getBus(false, 0)->getName() == "Output",
          "the output bus is named Output");
    // JUCE's VST3 wrapper publishes a program list only for more than one program.
    check(plugin->getNumPrograms() <= 1, "no more than one program");
    check(plugin->acceptsMidi() && plugin->producesMidi(), "MIDI in and out");
    check(plugin->hasEditor(), "it has an editor");

    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    bool finite = true;
    bool note_came_back = false;
    for (int block = 0; block < 200; ++block)
    {
        juce::MidiBuffer midi;
        if (block % 20 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 16);
        if (block % 20 == 10)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 16);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        note_came_back = note_came_back || has_note_on(midi, 60);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                finite = finite && std::isfinite(buffer.getSample(c, i));
    }
    check(finite, "rendered 200 blocks of finite samples");
    check(note_came_back, "the note sent in comes back as MIDI output");

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    check(component_state_holds(state,
                                "\x12\x05"
                                "2.2.0"),
          "the saved state holds the plug-in's own seven bytes");
    plugin->releaseResources();

    // A restored instance prepares what it was given (here: no sample) and goes on saving
    // the very bytes it was given: a host never sees the project as changed by opening it.
    const auto restore_and_settle = [&](const juce::MemoryBlock& saved) {
        auto instance = load(format, description);
        juce::MemoryBlock settled;
        if (instance == nullptr)
            return settled;
        instance->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        // The restore's preparation pass runs within milliseconds; watch the state for a
        // second so that a change it made would be seen.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            instance->getStateInformation(settled);
            if (!component_state_holds(settled,
                                       "\x12\x05"
                                       "2.2.0")
                || settled.getSize() != saved.getSize())
                break;
            juce::Thread::sleep(50);
        }
        return settled;
    };
    const auto restored = restore_and_settle(state);
    check(restored == state, "a restored instance saves the state it was given, unchanged");
    const auto restored_again = restore_and_settle(restored);
    check(restored_again == restored, "the state survives a second save and restore unchanged");

    check_parameters(format, description);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::printf("usage: vst3_host PATH_TO_BUNDLE.vst3\n");
        return 2;
    }
    {
        juce::ScopedJuceInitialiser_GUI juce_runtime;
        run(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
