#pragma once

#include "plugin/SliceSaver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vantrel
{
// A handle the user drags the loop's slices from into the host: the MIDI file, or the
// loop and its slices as WAV files. A press saves them into the chosen folder (on the
// saving thread); once they are whole, and while the press lasts, an external drag of
// them starts. A failure shows as the handle's tooltip. Message thread only.
class SliceDragHandle : public juce::Component, public juce::SettableTooltipClient
{
public:
    SliceDragHandle(SliceSaver& saver, SaveKind kind);
    ~SliceDragHandle() override;

    // What starts the drag of the files written; the host's external drag by default.
    std::function<void(const juce::StringArray& files)> start_external_drag;

    // What a mouse press and its release do.
    void press();
    void release();
    // A save asked for by a press is under way.
    bool saving() const { return waiting; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    void saved(const SliceSaveResult& result);
    void drag_if_ready();

    SliceSaver& saver;
    const SaveKind kind;
    bool pressed = false;
    bool waiting = false;
    bool dragged = false;
    juce::StringArray files;
    // Lets a result that arrives after the handle is gone find nothing.
    std::shared_ptr<SliceDragHandle*> self = std::make_shared<SliceDragHandle*>(this);
};
} // namespace vantrel
