/*
 * Builds MIDI and WAV files as blocks of bytes in memory, without touching the disk. The MIDI side
 * turns sample positions into ticks with one factor taken from the tempo and the sample rate,
 * while the WAV side copies a range of the audio. Both throw std::runtime_error when the file
 * cannot be written, so no half-made block is returned.
 */
#include "plugin/SliceFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace vantrel
{
juce::MemoryBlock slices_midi_file(const PlayingSlices& loop, double bpm, const std::string& name)
{
    // At 120 bpm and 48000 Hz this is 0.04, so the 24000 samples of a quarter note make 960 ticks.
    const double ticks_per_sample = bpm / 60.0 / loop.sample_rate * midi_ticks_per_quarter;
    const auto ticks = [&](uint64_t samples) { return std::round(static_cast<double>(samples) * ticks_per_sample); };
    constexpr int ticks_per_bar = 4 * midi_ticks_per_quarter;
    const double loop_ticks = ticks(static_cast<uint64_t>(loop.audio.getNumSamples()));
    // Rounded up to whole bars of 3840 ticks, at least one: 5000 ticks end at 7680. The loop's
    // ticks are already whole, so a tiny fraction past a bar line adds no extra bar.
    const double end = std::max(1.0, std::ceil(loop_ticks / ticks_per_bar)) * ticks_per_bar;

    juce::MidiMessageSequence tempo;
    // MIDI states tempo as microseconds per quarter note: 120 bpm is 500000.
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(static_cast<int>(std::lround(60e6 / bpm))), 0.0);
    tempo.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    tempo.addEvent(juce::MidiMessage::endOfTrack(), end);

    juce::MidiMessageSequence notes;
    notes.addEvent(juce::MidiMessage::textMetaEvent(3, juce::String::fromUTF8(name.c_str())), 0.0);
    // A note-off comes before the next slice's note-on at the same tick: events keep the
    // order they were added in at equal times.
    for (const auto& slice : loop.slices)
    {
        const double start = ticks(slice.start_sample);
        // The end is rounded from its own position, not from the length, so a slice that ends
        // where the next begins lands on the same tick. Even the shortest slice keeps one tick.
        const double stop = std::max(start + 1.0, ticks(slice.start_sample + slice.length));
        notes.addEvent(juce::MidiMessage::noteOn(1, slice.note, static_cast<juce::uint8>(127)), start);
        notes.addEvent(juce::MidiMessage::noteOff(1, slice.note), stop);
    }
    notes.addEvent(juce::MidiMessage::endOfTrack(), end);
    notes.sort();

    juce::MidiFile file;
    file.setTicksPerQuarterNote(midi_ticks_per_quarter);
    file.addTrack(tempo);
    file.addTrack(notes);
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out(bytes, false);
    if (!file.writeTo(out, 1))
        throw std::runtime_error("The MIDI file could not be made");
    // Trims the block to the bytes written; the stream may have reserved more.
    out.flush();
    return bytes;
}

juce::MemoryBlock wav_file(const juce::AudioBuffer<float>& audio, double sample_rate, int start, int length)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::MemoryOutputStream(bytes, false), sample_rate,
                            static_cast<unsigned int>(audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(audio, start, length))
        throw std::runtime_error("The WAV file could not be made");
    // The header's lengths are written when the writer ends.
    writer.reset();
    return bytes;
}
} // namespace vantrel
