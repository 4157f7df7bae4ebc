#include "plugin/PluginProcessor.h"

// The factory that JUCE's plug-in and standalone wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vantrel::AudioPluginAudioProcessor();
}
