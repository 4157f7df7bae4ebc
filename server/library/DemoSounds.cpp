/*
 * Synthesises the demo one-shots and loops sample by sample from oscillators, noise, filters and
 * exponential envelopes. The raw functions and saw_voice return sounds at their natural level.
 * One-shots are normalised on their own, while loops mix raw sounds through place into a buffer of
 * loop_frames length and normalise once at the end. step_start turns sixteenth steps into frames
 * for that mixing. Buffers are stereo throughout, and the helpers address channels 0 and 1 without
 * checking.
 */
#include "library/DemoSounds.h"

#include "library/Synthesis.h"

#include <array>
#include <string_view>
#include <vector>

namespace vantrel::server::synthesis
{
juce::AudioBuffer<float> silence(double seconds)
{
    // Rounded to whole frames: 0.6 s at 44.1 kHz is 26460. JUCE leaves a new buffer's samples
    // uninitialised, so the clear is needed before sounds are added to it.
    juce::AudioBuffer<float> audio(2, static_cast<int>(std::lround(seconds * rate)));
    audio.clear();
    return audio;
}

void normalise(juce::AudioBuffer<float>& audio, float peak)
{
    // The peak is taken over both channels and one gain is applied to both, which keeps the stereo
    // balance. A silent buffer is left alone, as the division would be by zero.
    const float loudest = audio.getMagnitude(0, audio.getNumSamples());
    if (loudest > 0)
        audio.applyGain(peak / loudest);
}
} // namespace vantrel::server::synthesis

namespace vantrel::server::demo
{
using namespace synthesis;
using Buffer = juce::AudioBuffer<float>;

namespace
{
void set(Buffer& audio, int i, double left, double right)
{
    audio.setSample(0, i, static_cast<float>(left));
    audio.setSample(1, i, static_cast<float>(right));
}

// Kick, snare and hat without normalising, so a pattern keeps their balance.
Buffer raw_kick()
{
    auto audio = silence(0.6);
    Noise noise(11);
    Filter click_filter;
    click_filter.set(3000, 0.7);
    double phase = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The pitch falls fast from a punchy 170 Hz to a 48 Hz body.
        const double frequency = 48 + 120 * std::exp(-t / 0.03) + 30 * std::exp(-t / 0.15);
        // The phase is summed step by step because the frequency changes on every sample;
        // computing sin(2 * pi * frequency * t) instead would bend the pitch further than the
        // curve above says.
        phase += 2 * pi * frequency / rate;
        const double body = std::sin(phase) * std::exp(-t / 0.32) * fade(t, 0.6, 0.001, 0.05);
        const double click = click_filter.process(noise.next()).high * std::exp(-t / 0.003) * 0.6;
        // The tanh rounds off peaks, and dividing by tanh(1.8), about 0.947, maps an input of 1
        // back to 1. Louder input can reach about 1.06 at most.
        const double value = std::tanh(1.8 * (body + click)) / std::tanh(1.8);
        set(audio, i, value, value);
    }
    return audio;
}

Buffer raw_snare()
{
    auto audio = silence(0.4);
    // Separate noise and filters for each channel make the rattle differ between left and right,
    // while the tone is shared and stays in the centre.
    std::array<Noise, 2> noise{Noise(21), Noise(22)};
    std::array<Filter, 2> high_pass, low_pass;
    for (int c = 0; c < 2; ++c)
    {
        high_pass[c].set(1400, 0.8);
        low_pass[c].set(9000, 0.7);
    }
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Starts the tone 30% sharp, so 185 Hz begins near 240 Hz and settles within a few
        // hundredths of a second.
        const double drop = 1 + 0.3 * std::exp(-t / 0.01);
        const double tone =
            (std::sin(2 * pi * 185 * drop * t) + 0.5 * std::sin(2 * pi * 330 * drop * t)) * std::exp(-t / 0.05) * 0.55;
        std::array<double, 2> out{};
        for (int c = 0; c < 2; ++c)
        {
            const double rattle = low_pass[c].process(high_pass[c].process(noise[c].next()).high).low;
            out[c] = (tone + rattle * std::exp(-t / 0.13) * 0.9) * fade(t, 0.4, 0.0005, 0.04);
        }
        set(audio, i, out[0], out[1]);
    }
    return audio;
}

Buffer raw_hat()
{
    auto audio = silence(0.12);
    Noise noise(31);
    Filter first, second, band;
    first.set(7000, 0.7);
    second.set(7000, 0.7);
    band.set(10000, 1.2);
    // Square waves at inharmonic ratios give the metallic ring of analogue hats.
    constexpr std::array ratios{205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double metal = 0;
        for (const double f : ratios)
            metal += std::sin(2 * pi * f * 1.7 * t) > 0 ? 1.0 : -1.0;
        // Six squares sum to between -6 and 6, so the metal part stays within 0.48 of zero. Their
        // fundamentals end at 800 * 1.7 = 1360 Hz, far below the two 7000 Hz high-passes, so it is
        // mainly upper harmonics that are heard.
        const double source = 0.6 * noise.next() + 0.08 * metal;
        const double value = second.process(first.process(band.process(source).band).high).high * std::exp(-t / 0.022)
            * fade(t, 0.12, 0.0005, 0.02);
        set(audio, i, value, value);
    }
    return audio;
}

// Adds one sound into a loop at frame `at`, wrapping what runs past the end.
void place(Buffer& loop, const Buffer& sound, int64_t at, double gain)
{
    const int64_t length = loop.getNumSamples();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            loop.addSample(c, static_cast<int>((at + i) % length), static_cast<float>(gain * sound.getSample(c, i)));
}

double step_frames(double bpm)
{
    return 60.0 / bpm / 4.0 * rate; // a sixteenth note
}

int64_t step_start(double bpm, int step)
{
    // Multiplying before rounding keeps errors from adding up: at 120 BPM step 1 starts at 5513
    // and step 2 at 11025, not 11026.
    return std::llround(step * step_frames(bpm));
}

// A monophonic synth voice from detuned saws through a low-pass with its own envelope.
Buffer saw_voice(double frequency, double seconds, const std::vector<double>& detune_cents, double cutoff_base,
                 double cutoff_sweep, double sweep_time, double resonance, double decay, double attack, double release)
{
    // detune_cents needs at least one entry, since the gain below divides by the number of voices.
    // sweep_time and decay are divisors too and must not be zero, even when cutoff_sweep is.
    auto audio = silence(seconds);
    std::vector<Saw> saws;
    for (size_t v = 0; v < detune_cents.size(); ++v)
        saws.emplace_back(frequency * cents(detune_cents[v]), 0.37 * v);
    std::array<Filter, 2> filters;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Voices pan from left to right across the detune spread.
        double left = 0, right = 0;
        for (size_t v = 0; v < saws.size(); ++v)
        {
            // The square roots keep each voice's power constant across the field: of three voices
            // the middle one has pan 0.5 and enters both sides at 0.707. A lone voice is centred
            // here, which also avoids dividing by zero.
            const double pan = saws.size() == 1 ? 0.5 : static_cast<double>(v) / (saws.size() - 1);
            const double value = saws[v].next();
            left += value * std::sqrt(1 - pan);
            right += value * std::sqrt(pan);
        }
        // The filter closes as the note rings: raw_pluck starts at 250 + 4200 = 4450 Hz and falls
        // towards 250 Hz. The cutoff is therefore set again on every sample.
        const double cutoff = cutoff_base + cutoff_sweep * std::exp(-t / sweep_time);
        filters[0].set(cutoff, resonance);
        filters[1].set(cutoff, resonance);
        const double gain = std::exp(-t / decay) * fade(t, seconds, attack, release) / saws.size();
        set(audio, i, filters[0].process(left).low * gain, filters[1].process(right).low * gain);
    }
    return audio;
}

Buffer raw_bass(double note, double seconds)
{
    auto audio = saw_voice(midi_hz(note), seconds, {0.0}, 180, 1400, 0.09, 1.4, 1.5, 0.003, 0.02);
    // A sine an octave below for weight on small speakers and big ones alike.
    const double sub = midi_hz(note) / 2;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Decay, attack and release repeat the values given to saw_voice above, so the sub keeps
        // its balance with the saw and ends with it. Change them together.
        const double value = 0.35 * std::sin(2 * pi * sub * t) * std::exp(-t / 1.5) * fade(t, seconds, 0.003, 0.02);
        audio.addSample(0, i, static_cast<float>(value));
        audio.addSample(1, i, static_cast<float>(value));
    }
    return audio;
}

Buffer raw_pluck(double note, double seconds)
{
    return saw_voice(midi_hz(note), seconds, {-6.0, 6.0}, 250, 4200, 0.07, 1.1, 0.35, 0.001, 0.03);
}
} // namespace

Buffer kick()
{
    auto audio = raw_kick();
    // Normalising a single hit belongs here and not in raw_kick, because drum_loop relies on the
    // raw level for its mix.
    normalise(audio);
    return audio;
}

Buffer snare()
{
    auto audio = raw_snare();
    normalise(audio);
    return audio;
}

Buffer closed_hat()
{
    auto audio = raw_hat();
    normalise(audio);
    return audio;
}

Buffer clap()
{
    auto audio = silence(0.5);
    std::array<Noise, 2> noise{Noise(41), Noise(42)};
    std::array<Filter, 2> band;
    band[0].set(1100, 1.6);
    band[1].set(1200, 1.6);
    // Several hands a few milliseconds apart, then the room.
    constexpr std::array bursts{0.0, 0.011, 0.021, 0.030};
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Bursts overlap and add up: at 11 ms the second starts at 1 while the first has decayed
        // to about 0.09, which leaves the dips that separate the hands.
        double envelope = 0;
        for (const double at : bursts)
            if (t >= at)
                envelope += std::exp(-(t - at) / 0.0045);
        // The longer tail starts with the last burst, at 30 ms, and fades about twenty times more
        // slowly.
        if (t >= bursts.back())
            envelope += 0.55 * std::exp(-(t - bursts.back()) / 0.09);
        envelope *= fade(t, 0.5, 0.0003, 0.05);
        set(audio, i, band[0].process(noise[0].next()).band * envelope,
            band[1].process(noise[1].next()).band * envelope);
    }
    normalise(audio);
    return audio;
}

Buffer bass_note(double note, double seconds)
{
    auto audio = raw_bass(note, seconds);
    normalise(audio);
    return audio;
}

Buffer pluck(double note, double seconds)
{
    auto audio = raw_pluck(note, seconds);
    normalise(audio);
    return audio;
}

Buffer chord_stab()
{
    constexpr double seconds = 0.9;
    auto audio = silence(seconds);
    // The summed voices may pass full scale, which float samples hold without clipping; the
    // normalise after the loop brings the chord back into range.
    for (const double note : {60.0, 63.0, 67.0, 70.0}) // C minor seventh
    {
        const auto voice = saw_voice(midi_hz(note), seconds, {-9.0, 0.0, 9.0}, 500, 4500, 0.09, 0.9, 0.28, 0.002, 0.06);
        for (int c = 0; c < 2; ++c)
            audio.addFrom(c, 0, voice, c, 0, voice.getNumSamples());
    }
    normalise(audio);
    return audio;
}

Buffer pad()
{
    constexpr double seconds = 5.0;
    auto audio = silence(seconds);
    for (const double note : {45.0, 52.0, 55.0, 59.0, 60.0}) // A minor ninth
    {
        // A sweep of 0 holds the cutoff at 1100 Hz, and a decay of 1e9 s keeps the exponential at
        // practically 1, so only the 0.9 s attack and 1.4 s release shape the level.
        auto voice = saw_voice(midi_hz(note), seconds, {-14.0, -5.0, 5.0, 14.0}, 1100, 0, 1.0, 0.8, 1e9, 0.9, 1.4);
        for (int c = 0; c < 2; ++c)
            audio.addFrom(c, 0, voice, c, 0, voice.getNumSamples());
    }
    // The level breathes slowly, as a held pad does.
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // One breath takes 4 s and moves the gain between 0.70 and 1.00.
        const double swell = 0.85 + 0.15 * std::sin(2 * pi * 0.25 * i / rate);
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, static_cast<float>(audio.getSample(c, i) * swell));
    }
    normalise(audio);
    return audio;
}

int64_t loop_frames(double bpm, int bars)
{
    // Rounds once for the whole loop: 2 bars at 120 BPM are 4 s or 176400 frames, and 4 bars at
    // 174 BPM come to 243310.
    return std::llround(bars * 4 * 60.0 / bpm * rate);
}

Buffer drum_loop(double bpm, int bars)
{
    Buffer loop(2, static_cast<int>(loop_frames(bpm, bars)));
    loop.clear();
    const auto kick_sound = raw_kick();
    const auto snare_sound = raw_snare();
    const auto hat_sound = raw_hat();
    const bool fast = bpm > 140;
    // One bar per string, a sixteenth per character: x hit, o ghost.
    const std::array<std::string_view, 2> kicks = fast
        ? std::array<std::string_view, 2>{"x.........x.....", "x.........x..x.."}
        : std::array<std::string_view, 2>{"x......x..x.....", "x..x......x...x."};
    const std::array<std::string_view, 2> snares = fast
        ? std::array<std::string_view, 2>{"....x.......x...", "....x..o....x..o"}
        : std::array<std::string_view, 2>{"....x.......x...", "....x.......x..o"};
    const std::string_view hats = fast ? "x.xox.xox.xox.xo" : "x.x.x.x.x.x.x.xo";
    for (int bar = 0; bar < bars; ++bar)
    {
        // Bars alternate between the two strings. Each string needs 16 characters, as the step
        // loop indexes them without a check.
        const auto& kick_bar = kicks[bar % 2];
        const auto& snare_bar = snares[bar % 2];
        for (int step = 0; step < 16; ++step)
        {
            const auto at = step_start(bpm, bar * 16 + step);
            if (kick_bar[step] == 'x')
                place(loop, kick_sound, at, 0.9);
            // The slow pattern's last ghost shows the wrap: at 90 BPM step 31 starts at frame
            // 227850, and the 17640-frame snare passes the loop's 235200 by 10290 frames, which
            // land at the start.
            if (snare_bar[step] != '.')
                place(loop, snare_sound, at, snare_bar[step] == 'x' ? 0.7 : 0.2);
            if (hats[step] != '.')
                place(loop, hat_sound, at, hats[step] == 'x' ? 0.35 : 0.18);
        }
    }
    normalise(loop);
    return loop;
}

Buffer bass_loop(double bpm, int bars)
{
    Buffer loop(2, static_cast<int>(loop_frames(bpm, bars)));
    loop.clear();
    struct Note
    {
        // Both are in sixteenths, with step counted from the start of the two-bar line, so it runs
        // from 0 to 31.
        int step, length;
        double note;
    };
    // A minor groove for the faster tempo, a slow D minor line for the slower.
    const std::vector<Note> fast{{0, 2, 33},  {3, 1, 33},  {6, 2, 45},  {8, 2, 33},  {11, 1, 36},
                                 {12, 2, 38}, {14, 2, 40}, {16, 2, 29}, {19, 1, 29}, {22, 2, 41},
                                 {24, 2, 31}, {27, 1, 31}, {28, 4, 43}};
    const std::vector<Note> slow{{0, 6, 38},  {6, 2, 41},  {8, 4, 36}, {12, 4, 33},
                                 {16, 6, 34}, {22, 2, 38}, {24, 8, 33}};
    const auto& line = bpm >= 110 ? fast : slow;
    // Each pass lays down a two-bar line, so bars should be even; with an odd count the last
    // pass's second bar would wrap onto the start of the loop.
    for (int bar = 0; bar < bars; bar += 2)
        for (const auto& note : line)
        {
            // A note lasts exactly its written length, release included: 2 steps at 120 BPM are
            // 0.25 s.
            const double seconds = note.length * step_frames(bpm) / rate;
            place(loop, raw_bass(note.note, seconds), step_start(bpm, bar * 16 + note.step), 1.0);
        }
    normalise(loop);
    return loop;
}

Buffer arpeggio_loop(double bpm, int bars)
{
    Buffer loop(2, static_cast<int>(loop_frames(bpm, bars)));
    loop.clear();
    // A minor, F, C, G: root, third, fifth and octave up and back down in sixteenths.
    const std::array<std::array<double, 3>, 4> chords{{{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}}};
    constexpr std::array<int, 8> shape{0, 1, 2, 3, 4, 3, 2, 1}; // index 3 and 4: octave and tenth
    // Each note outlasts its step by 0.6 of a step and rings into the next one; at 120 BPM it
    // lasts 0.2 s against a step of 0.125 s.
    const double note_seconds = 1.6 * step_frames(bpm) / rate;
    for (int bar = 0; bar < bars; ++bar)
    {
        // A two-bar loop reaches only the first two chords; four bars play the whole progression.
        const auto& chord = chords[bar % chords.size()];
        for (int step = 0; step < 16; ++step)
        {
            const int degree = shape[step % shape.size()];
            // Over the A minor chord the eight steps give the notes 69, 72, 76, 81, 84, 81, 76,
            // 72.
            const double note = degree < 3 ? chord[degree] + 12 : chord[degree - 3] + 24;
            place(loop, raw_pluck(note, note_seconds), step_start(bpm, bar * 16 + step), step % 4 == 0 ? 1.0 : 0.75);
        }
    }
    normalise(loop);
    return loop;
}
} // namespace vantrel::server::demo
