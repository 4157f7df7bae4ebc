/*
 * Declares the shared background colour and a JUCE look-and-feel that applies it to resizable
 * windows and popup menus. JUCE calls the overrides while painting; they keep no state of their
 * own, so the result depends on the arguments, the colour scheme and background_colour.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantrel
{
// The dark background of the editor, the browser and the standalone window.
inline const juce::Colour background_colour{0xFF1C1C1C};
} // namespace vantrel

// The standalone window and its menus in the editor's dark colour.
struct DocumentWindowLnF : public juce::LookAndFeel_V4
{
    // Components refer to a look-and-feel without owning it, so an instance must stay alive until
    // the components using it have been detached or destroyed.
    DocumentWindowLnF();

    // These three window hooks end in an opaque fill, so nothing drawn earlier in the same call
    // shows through.
    void drawResizableFrame(juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border) override;
    void fillResizableWindowBackground(juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border,
                                       juce::ResizableWindow& window) override;
    void drawResizableWindowBorder(juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border,
                                   juce::ResizableWindow& window) override;

    // The menu hooks fill first, and those that draw content then leave it to the inherited code.
    void drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                            const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                      const juce::PopupMenu::Item& item,
                                      const juce::PopupMenu::Options& options) override;
    void drawPopupMenuSectionHeaderWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                               const juce::String& sectionName,
                                               const juce::PopupMenu::Options& options) override;
    void drawPopupMenuUpDownArrowWithOptions(juce::Graphics& g, int width, int height, bool isScrollUpArrow,
                                             const juce::PopupMenu::Options& options) override;
    void drawPopupMenuColumnSeparatorWithOptions(juce::Graphics& g, const juce::Rectangle<int>& bounds,
                                                 const juce::PopupMenu::Options& options) override;
};
