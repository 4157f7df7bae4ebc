#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vantrel
{
// Calls back with a parameter's new normalised value on whichever thread changes it, and
// once at the start with the value it holds.
class ParameterWatch : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterWatch(juce::AudioProcessorParameter& watched, std::function<void(float)> changed)
        : parameter(watched), callback(std::move(changed))
    {
        callback(parameter.getValue());
        parameter.addListener(this);
    }
    ~ParameterWatch() override { parameter.removeListener(this); }
    ParameterWatch(const ParameterWatch&) = delete;
    ParameterWatch& operator=(const ParameterWatch&) = delete;

private:
    void parameterValueChanged(int, float value) override { callback(value); }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::function<void(float)> callback;
};
} // namespace vantrel
