#include "editor/PluginEditor.h"

// The factory that JUCE's plug-in and standalone wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vantrel::AudioPluginAudioProcessor(vantrel::ServiceSettings::from_build(), vantrel::make_plugin_editor);
}
