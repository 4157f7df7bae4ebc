/*
 * Hands messages from the page to handle_page_message() and sends state and played notes back. The
 * note callbacks only push small reports to note_reports; drain_note_reports() later turns them
 * into JSON on the socket thread, which send_now() requires.
 */
#include "editor/PluginEditor.h"
#include "editor/WebLink.h"
#include "base/Log.h"

#include <cmath>

namespace vantrel
{
void AudioPluginAudioProcessorEditor::socket_handler(std::weak_ptr<void> hdl, std::shared_ptr<UiMessage> msg)
{
    // The connection that spoke last becomes the one that is sent to, even if its message turns
    // out to be malformed.
    remember(std::move(hdl));
    // A malformed message is dropped; the page stays connected and is served on.
    try
    {
        handle_page_message(processor, *this, msg->get_payload());
    }
    catch (const std::exception& error)
    {
        log_line("Exception in ui socket server: {}", error.what());
    }
}

void AudioPluginAudioProcessorEditor::send_config()
{
    send_message("config", processor.ui_state());
}

void AudioPluginAudioProcessorEditor::open_link(const std::string& url)
{
    open_web_link(url);
}

void AudioPluginAudioProcessorEditor::handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                                   float velocity)
{
    // NaN stands for no tempo. It stays unless a loop is loaded and its stretched tempo is known,
    // and the drain then leaves bpm out of the JSON.
    NoteReport report{true, midiChannel, midiNoteNumber, velocity, std::nan("")};
    const double bpm = processor.stretched_bpm.load();
    if (processor.loaded_loop_present.load() && !std::isnan(bpm))
        report.bpm = bpm;
    note_reports.push(report);
}

void AudioPluginAudioProcessorEditor::handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                                    float velocity)
{
    note_reports.push({false, midiChannel, midiNoteNumber, velocity, std::nan("")});
}

void AudioPluginAudioProcessorEditor::drain_note_reports()
{
    while (const auto report = note_reports.pop())
    {
        nlohmann::json note = {
            {"channel", report->channel}, {"note", report->note}, {"velocity", static_cast<double>(report->velocity)}};
        if (!std::isnan(report->bpm))
            note["bpm"] = report->bpm;
        // The true marks a note report, which send_now() may drop when the page reads slowly.
        send_now(nlohmann::json{{"type", report->on ? "note_on" : "note_off"}, {"payload", note}}.dump(), true);
    }
}
} // namespace vantrel
