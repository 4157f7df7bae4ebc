/*
 * Turns a mouse press into saved files and then into an external drag. press() resets the state
 * and asks the saver for the files; the result is posted to the message thread, where saved()
 * stores the paths and calls drag_if_ready(). Mouse movement calls it too, and its flags let one
 * press start one drag at most.
 */
#include "editor/SliceDragHandle.h"

#include "base/ThreadRole.h"
#include "editor/DocumentWindowLnF.h"

namespace vantrel
{
SliceDragHandle::SliceDragHandle(SliceSaver& saver, SaveKind kind) : saver(saver), kind(kind)
{
    setName(kind == SaveKind::midi ? "Drag MIDI" : "Drag audio");
    setTitle(getName());
    setDescription(kind == SaveKind::midi ? "Drag the slices into the host as a MIDI clip"
                                          : "Drag the loop and its slices into the host as WAV files");
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    // The false says the receiver may not move the files, only copy them.
    start_external_drag = [this](const juce::StringArray& paths) {
        juce::DragAndDropContainer::performExternalDragDropOfFiles(paths, false, this);
    };
}

// Callbacks hold only a weak pointer to self, so a late result finds it expired or null and is
// dropped.
SliceDragHandle::~SliceDragHandle()
{
    *self = nullptr;
}

void SliceDragHandle::press()
{
    VANTREL_EXPECT_THREAD(message);
    pressed = true;
    dragged = false;
    waiting = true;
    // Emptied so that moving the mouse before a result arrives finds nothing to drag.
    files.clear();
    repaint();
    // The result comes on the saving thread; the handle takes it on the message thread.
    saver.save(kind, {}, [handle = std::weak_ptr(self)](const SliceSaveResult& result) {
        juce::MessageManager::callAsync([handle, result] {
            if (const auto alive = handle.lock(); alive != nullptr && *alive != nullptr)
                (*alive)->saved(result);
        });
    });
}

void SliceDragHandle::release()
{
    // The save goes on after a release; its result is still stored, but starts no drag.
    pressed = false;
}

void SliceDragHandle::saved(const SliceSaveResult& result)
{
    waiting = false;
    repaint();
    // A reason that is not empty means the save failed, so no paths are taken.
    if (!result.reason.empty())
    {
        setTooltip(juce::String::fromUTF8(result.reason.c_str()));
        return;
    }
    setTooltip({});
    for (const auto& name : result.files)
        files.add(juce::String((result.folder / name).string()));
    // Tried here as well, so a mouse held still starts the drag without another move.
    drag_if_ready();
}

void SliceDragHandle::drag_if_ready()
{
    // A drag starts only inside the press that asked for the files, and once.
    if (!pressed || dragged || files.isEmpty())
        return;
    // Set before the call, so mouse moves during the drag cannot start a second one.
    dragged = true;
    start_external_drag(files);
}

void SliceDragHandle::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced(2.0f);
    g.setColour(background_colour.brighter(waiting ? 0.3f : 0.15f));
    g.fillRoundedRectangle(area, 4.0f);
    g.setColour(juce::Colours::white.withAlpha(0.85f));
    g.setFont(13.0f);
    g.drawText((waiting ? "Saving... " : ":: ") + getName(), getLocalBounds(), juce::Justification::centred);
}

void SliceDragHandle::mouseDown(const juce::MouseEvent&)
{
    press();
}

void SliceDragHandle::mouseDrag(const juce::MouseEvent&)
{
    drag_if_ready();
}

void SliceDragHandle::mouseUp(const juce::MouseEvent&)
{
    release();
}
} // namespace vantrel
