#pragma once

#include "Plugin.pb.h"
#include "bridge/PageBridge.h"
#include "bridge/PageCommands.h"
#include "plugin/SliceSaver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel
{
// What the editor window asks of the processor, and all it may: the page's bridge and
// state, where the page comes from, which host this is, and the window's size kept in
// the project, and the saver of the loop's slices. Message thread.
class EditorHost
{
public:
    virtual ~EditorHost() = default;
    virtual PageBridge& page_bridge() = 0;
    virtual PageState page_state() = 0;
    virtual const std::string& web_app_origin() const = 0;
    virtual const juce::PluginHostType& host() const = 0;
    virtual std::optional<org::mivo::vantrel::plugin::Rect> saved_editor_size() const = 0;
    virtual void remember_editor_size(uint32_t width, uint32_t height) = 0;
    // Saves of the loop's slices: the folder chooser the editor opens, and the files its
    // drag handle writes before they are dragged.
    virtual SliceSaver& slice_saver() = 0;
};
} // namespace vantrel
