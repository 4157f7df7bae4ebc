// Saves and restores the VST3 plug-in's state the way a host does, through JUCE's VST3
// hosting (the code common validators host with), and compares every parameter as the
// host sees it, over several random rounds: set every parameter to a random value (a
// choice or a switch on one of its steps, as a host's controls set them), save, set them
// all to other values, restore, and expect each back within a tenth of its normalised
// travel, as the common validators allow: JUCE snaps a value to its parameter's grid,
// whose first steps at the skewed end of a range are several hundredths apart.
// Usage: state_host PATH_TO_BUNDLE.vst3 [ROUNDS]
#include "RoundTripChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using round_trip_checks::check;

constexpr float tolerance = 0.1f;

// The blocks a host plays between two steps: parameter changes reach the plug-in in them.
void play(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 256);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        buffer.clear();
        plugin.processBlock(buffer, midi);
    }
}

std::vector<juce::AudioProcessorParameter*> automatable(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> found;
    for (auto* parameter : plugin.getParameters())
        if (parameter->isAutomatable() && parameter != plugin.getBypassParameter())
            found.push_back(parameter);
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, path);
    if (types.size() != 1)
    {
        std::printf("%s: %d plug-ins found at %s\n", format.getName().toRawUTF8(), types.size(), path.toRawUTF8());
        return nullptr;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
    if (instance == nullptr)
        std::printf("load error: %s\n", error.toRawUTF8());
    return instance;
}

float random_value(const juce::AudioProcessorParameter& parameter, juce::Random& random)
{
    const int steps = parameter.getNumSteps();
    if (!parameter.isDiscrete() || steps < 2 || steps > 1000)
        return random.nextFloat();
    return static_cast<float>(random.nextInt(steps)) / static_cast<float>(steps - 1);
}

void round_trips(juce::AudioPluginInstance& plugin, int rounds)
{
    auto parameters = automatable(plugin);
    check(parameters.size() == 13, "13 automatable parameters, found " + std::to_string(parameters.size()));
    plugin.prepareToPlay(48000.0, 256);
    play(plugin, 4);
    juce::Random random(20261218);
    for (int round = 1; round <= rounds; ++round)
    {
        for (auto* parameter : parameters)
            parameter->setValue(random_value(*parameter, random));
        play(plugin, 4);
        std::vector<float> saved_values;
        for (auto* parameter : parameters)
            saved_values.push_back(parameter->getValue());
        juce::MemoryBlock state;
        plugin.getStateInformation(state);

        for (auto* parameter : parameters)
            parameter->setValue(random_value(*parameter, random));
        play(plugin, 4);
        plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        play(plugin, 4);
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const float now = parameters[i]->getValue();
            check(std::abs(now - saved_values[i]) <= tolerance,
                  "round " + std::to_string(round) + ": " + parameters[i]->getName(64).toStdString()
                      + " not restored: saved " + std::to_string(saved_values[i]) + ", now " + std::to_string(now));
        }
    }
    plugin.releaseResources();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf("usage: state_host PATH_TO_BUNDLE.vst3 [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    {
        juce::ScopedJuceInitialiser_GUI juce_runtime;
        juce::VST3PluginFormat format;
        auto plugin = load(format, juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName());
        check(plugin != nullptr, "the plug-in loads");
        if (plugin != nullptr)
            round_trips(*plugin, rounds);
    }
    return round_trip_checks::summary("vst3 state round trips");
}
