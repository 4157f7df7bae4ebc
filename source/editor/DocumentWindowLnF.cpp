/*
 * Paints the window frame and the popup menus in background_colour. The constructor puts the
 * colour into the scheme, and the drawing overrides fill with it directly. Where an override also
 * calls inherited drawing, the order decides the result: a fill before it is a backdrop, a fill
 * after it covers what was drawn, since the colour is opaque.
 */
#include "editor/DocumentWindowLnF.h"

using vantrel::background_colour;

DocumentWindowLnF::DocumentWindowLnF()
{
    // This must stay a reference: changing a copy would leave the look-and-feel's own scheme as it
    // was.
    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour(ColourScheme::windowBackground, background_colour);
    scheme.setUIColour(ColourScheme::widgetBackground, background_colour);
    scheme.setUIColour(ColourScheme::menuBackground, background_colour);
}

void DocumentWindowLnF::drawResizableFrame(juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    LookAndFeel_V4::drawResizableFrame(g, w, h, border);
    // Filling after the base class covers its frame within the current clip region.
    g.fillAll(background_colour);
}

void DocumentWindowLnF::fillResizableWindowBackground(juce::Graphics& g, int, int, const juce::BorderSize<int>&,
                                                      juce::ResizableWindow& window)
{
    g.fillAll(window.findColour(juce::ResizableWindow::backgroundColourId));
    // This last fill decides what shows, whatever background colour the window itself has set.
    g.fillAll(background_colour);
}

void DocumentWindowLnF::drawResizableWindowBorder(juce::Graphics& g, int, int, const juce::BorderSize<int>&,
                                                  juce::ResizableWindow&)
{
    // The base class is not called, so no border line is drawn.
    g.fillAll(background_colour);
}

void DocumentWindowLnF::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                           const juce::PopupMenu::Options&)
{
    g.fillAll(background_colour);
    // Runs after the fill so that what the inherited background drawing adds stays visible.
    drawPopupMenuBackground(g, width, height);
}

void DocumentWindowLnF::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     bool isHighlighted, const juce::PopupMenu::Item& item,
                                                     const juce::PopupMenu::Options& options)
{
    g.setColour(background_colour);
    // Only this row's area is filled, before the base class draws the item's text and highlight
    // over it.
    g.fillRect(area);
    LookAndFeel_V4::drawPopupMenuItemWithOptions(g, area, isHighlighted, item, options);
}

void DocumentWindowLnF::drawPopupMenuSectionHeaderWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                              const juce::String& sectionName,
                                                              const juce::PopupMenu::Options& options)
{
    // Unlike the item override, this fills the whole clip region, not just area; the header text
    // must come after it.
    g.fillAll(background_colour);
    LookAndFeel_V4::drawPopupMenuSectionHeaderWithOptions(g, area, sectionName, options);
}

void DocumentWindowLnF::drawPopupMenuUpDownArrowWithOptions(juce::Graphics& g, int width, int height,
                                                            bool isScrollUpArrow,
                                                            const juce::PopupMenu::Options& options)
{
    // The arrow is drawn second, or the fill would hide it.
    g.fillAll(background_colour);
    LookAndFeel_V4::drawPopupMenuUpDownArrowWithOptions(g, width, height, isScrollUpArrow, options);
}

void DocumentWindowLnF::drawPopupMenuColumnSeparatorWithOptions(juce::Graphics& g, const juce::Rectangle<int>&,
                                                                const juce::PopupMenu::Options&)
{
    // With no base call, the gap between columns is plain background without a line.
    g.fillAll(background_colour);
}
