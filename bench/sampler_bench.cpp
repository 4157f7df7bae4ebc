// 64 voices of a stereo 44.1 kHz one-shot spread over the keyboard, rendered at 48 kHz in
// 512-sample blocks: our sampler at Standard and High quality, and at Standard with the
// output gain automated every block, against JUCE's stock SamplerVoice/SamplerSound on
// the same notes, in the same run.
#include "playback/GainRamp.h"
#include "playback/VantrelSynth.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>

namespace
{
// Unlike the output rate, so playback has to resample even where the pitch is unchanged: in JUCE's
// voice, note 60 advances 44100 / 48000 = 0.91875 source frames for each output frame.
constexpr double sample_rate = 44100.0;
constexpr double output_rate = 48000.0;
constexpr int block_size = 512;
// Long enough that no JUCE voice runs out of audio in a pass: with root 60, note 93 reads
// 2^(33/12) = 6.73 times as fast, so two seconds of output use about 13.5 s of the source. A voice
// that ended early would make the rest of the pass cheaper.
constexpr int sample_seconds = 60;
constexpr double rendered_seconds = 2.0;
constexpr int first_note = 30; // 64 notes: 30 to 93

std::shared_ptr<juce::AudioBuffer<float>> make_sample()
{
    const int length = static_cast<int>(sample_rate) * sample_seconds;
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, length);
    // The fixed seed gives the same noise in each run, within -0.1 to 0.1.
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio->setSample(c, i, random.nextFloat() * 0.2f - 0.1f);
    return audio;
}

// Built on the first call and then shared. Google Benchmark may call a benchmark function several
// times while it settles on an iteration count, and those calls reuse the one buffer.
const std::shared_ptr<juce::AudioBuffer<float>>& shared_sample()
{
    static const auto audio = make_sample();
    return audio;
}

// Starts the 64 notes, renders two seconds, then lets everything go. before_block and
// after_block run around each block, as a processor's per-block work would.
template <typename BeforeBlock, typename AfterBlock>
void play(juce::Synthesiser& synth, benchmark::State& state, BeforeBlock before_block, AfterBlock after_block)
{
    juce::AudioBuffer<float> output(2, block_size);
    const juce::MidiBuffer no_midi;
    // Whole blocks only: 2.0 * 48000 / 512 = 187.5 is cut to 187.
    const int blocks = static_cast<int>(rendered_seconds * output_rate / block_size);
    // Only this loop is timed. The callers build the synth and its audio before it, so their setup
    // stays out of the figures.
    for (auto _ : state)
    {
        for (int i = 0; i < 64; ++i)
            synth.noteOn(1, first_note + i, 0.8f);
        for (int b = 0; b < blocks; ++b)
        {
            before_block();
            // renderNextBlock adds to what the buffer holds, so without this the blocks would pile
            // up on each other.
            output.clear();
            synth.renderNextBlock(output, no_midi, 0, block_size);
            after_block(output, b);
        }
        benchmark::DoNotOptimize(output.getReadPointer(0));
        // Stopping the voices is kept off the clock. Channel 0 means all channels, and false asks
        // for no release tail, so that the next iteration starts its 64 notes from silence.
        state.PauseTiming();
        synth.allNotesOff(0, false);
        state.ResumeTiming();
    }
}

void prepare(vantrel::VantrelSynth& synth)
{
    // The same attack and release as the JUCE sound below is given, so that both sides do like
    // work.
    synth.set_envelope({.attack = 0.0f, .release = 0.01f});
    synth.setCurrentPlaybackSampleRate(output_rate);
    synth.use_audio(shared_sample(), sample_rate);
    synth.configure_one_shot();
}

void BM_Vantrel64Voices(benchmark::State& state, vantrel::Quality quality)
{
    vantrel::VantrelSynth synth;
    prepare(synth);
    const vantrel::PlaybackControls controls{.quality = quality};
    // The controls are set again before each block, so their cost is part of the measured time.
    play(
        synth, state, [&] { synth.set_controls(controls); }, [](juce::AudioBuffer<float>&, int) {});
}

// The output gain moves every block, so every block ramps.
void BM_Vantrel64VoicesGainAutomated(benchmark::State& state)
{
    vantrel::VantrelSynth synth;
    prepare(synth);
    vantrel::GainRamp gain;
    gain.prepare(output_rate);
    const vantrel::PlaybackControls controls{};
    play(
        synth, state, [&] { synth.set_controls(controls); },
        [&](juce::AudioBuffer<float>& output, int block) {
            // Neighbouring blocks swing between two levels, and the small offset keeps a target
            // from coming back within a pass: block 0 gets -12.00, block 1 -2.99, block 2 -11.98.
            gain.apply(output, 0, block_size, (block % 2 == 0 ? -12.0f : -3.0f) + 0.01f * static_cast<float>(block));
        });
}

void BM_JuceSampler64Voices(benchmark::State& state)
{
    // JUCE's sound reads from a format reader, so hand it the same audio as a WAV.
    juce::MemoryBlock wav;
    {
        // The inner scope matters: destroying the writer completes the WAV and flushes its stream,
        // and the reader below needs the finished block.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(wav, false), sample_rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer(*shared_sample(), 0, shared_sample()->getNumSamples());
    }
    juce::WavAudioFormat format;
    // The input stream refers to the memory block without copying it, so wav has to outlive the
    // reader.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(wav, false), true));

    juce::Synthesiser synth;
    // One voice for each of the 64 notes, so none has to be stolen. The synth owns the voices and
    // the sound.
    for (int i = 0; i < 64; ++i)
        synth.addVoice(new juce::SamplerVoice());
    juce::BigInteger all_notes;
    all_notes.setRange(0, 128, true);
    // Root note 60, no attack, 10 ms release. The length limit of 61 s lies above the sample's 60
    // s, so nothing is cut off.
    synth.addSound(new juce::SamplerSound("sample", *reader, all_notes, 60, 0.0, 0.01, sample_seconds + 1));
    synth.setCurrentPlaybackSampleRate(output_rate);
    play(
        synth, state, [] {}, [](juce::AudioBuffer<float>&, int) {});
}

// main looks the results up by name, including the suffix that MinTime(2.0) adds. The label, the
// minimum time and the lookup have to change together, and the unit has to stay milliseconds for
// the conversion in ReportRuns.
BENCHMARK_CAPTURE(BM_Vantrel64Voices, standard, vantrel::Quality::standard)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Vantrel64Voices, high, vantrel::Quality::high)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Vantrel64VoicesGainAutomated)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JuceSampler64Voices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the CPU time of each run so the two can be compared at the end.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base class still prints the usual table; this override only adds the record. A later
        // run of the same name replaces the earlier figure.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            cpu_ns[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1e6; // reported in ms
    }
    std::map<std::string, double> cpu_ns;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A name that was not run, for instance because a command-line filter left it out, is inserted
    // by operator[] as 0. The checks for <= 0 below rely on that.
    const auto cpu = [&](const std::string& name) { return reporter.cpu_ns[name + "/min_time:2.000"]; };
    const double juce_stock = cpu("BM_JuceSampler64Voices");
    struct Case
    {
        const char* label;
        std::string name;
        double target; // 0: none
    };
    const Case cases[] = {{"standard", "BM_Vantrel64Voices/standard", 0.5},
                          {"high", "BM_Vantrel64Voices/high", 1.5},
                          {"standard, gain automated every block", "BM_Vantrel64VoicesGainAutomated", 0.0}};
    // Without the reference there is no ratio to give.
    if (juce_stock <= 0)
        return 1;
    // From nanoseconds per pass to milliseconds per second of audio: 30,000,000 ns gives 30 / 2 =
    // 15 ms.
    const auto per_audio_second = [](double ns) { return ns / 1e6 / rendered_seconds; };
    fmt::print("64 voices, CPU per second of audio: juce SamplerVoice {:.2f} ms\n", per_audio_second(juce_stock));
    bool measured = true;
    for (const auto& c : cases)
    {
        const double ours = cpu(c.name);
        if (ours <= 0)
        {
            // A missing case does not keep the others from being printed, but the exit status
            // becomes 1.
            measured = false;
            continue;
        }
        const std::string target = c.target > 0 ? fmt::format(" (target <= {})", c.target) : std::string();
        fmt::print("  vantrel {:<37} {:.2f} ms, ratio to juce {:.3f}{}\n", c.label, per_audio_second(ours),
                   ours / juce_stock, target);
    }
    return measured ? 0 : 1;
}
