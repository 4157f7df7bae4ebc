#include "editor/PluginEditor.h"
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "support/OfflineSettings.h"
#include "support/TestAudio.h"
#include "support/TestFlac.h"
#include "support/TestPage.h"
#include "base/DataFolder.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Counts every heap allocation made by a thread while it is marked as rendering: operator
// new, and the C allocator JUCE's HeapBlock (behind AudioBuffer, MidiBuffer, Array) calls
// directly.
namespace
{
// Being per thread, the flag leaves the note flood, the socket and the preparation work free to
// allocate while the renderer is measured.
thread_local bool counting_allocations = false;
std::atomic<long> allocations_while_rendering{0};

void count_allocation() noexcept
{
    if (counting_allocations)
        allocations_while_rendering.fetch_add(1, std::memory_order_relaxed);
}

void* counted_allocation(std::size_t size)
{
    count_allocation();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t alignment)
{
    count_allocation();
    const auto align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align))
        return memory;
    throw std::bad_alloc();
}
} // namespace

// The C allocator, through glibc's own entry points. AddressSanitizer brings its own
// allocator, which these would bypass: there only operator new is counted.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ASAN 1
#endif
#endif
#if !defined(VANTREL_ASAN) && !defined(__SANITIZE_ADDRESS__)
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* memory, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* memory);

    void* malloc(std::size_t size)
    {
        count_allocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        count_allocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* memory, std::size_t size)
    {
        count_allocation();
        return __libc_realloc(memory, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        count_allocation();
        return __libc_memalign(alignment, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        count_allocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
    {
        count_allocation();
        *memory = __libc_memalign(alignment, size);
        return *memory != nullptr ? 0 : ENOMEM;
    }
    void free(void* memory)
    {
        __libc_free(memory);
    }
}
#endif

void* operator new(std::size_t size)
{
    return counted_allocation(size);
}
void* operator new[](std::size_t size)
{
    return counted_allocation(size);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return counted_aligned_allocation(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return counted_aligned_allocation(size, a);
}
// Every form of delete ends in free, which takes back memory from malloc and from aligned_alloc
// alike. The forms must be replaced together with the new operators, so that no block goes to a
// different allocator.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace vantrel::testing
{
namespace
{
// Bounds a loop that waits on other threads by time, not by a count of blocks that a busy
// machine renders more slowly.
struct HangGuard
{
    const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool holds() const { return std::chrono::steady_clock::now() < until; }
};

enum class Mode
{
    one_shot,
    slices
};

// Renders a busy passage: more overlapping notes than voices (so notes are stolen),
// notes ending by release, by note-off and by running out of audio, MIDI from the
// host, a flood of notes from the page, a host tempo that changes every block, and
// host automation of every parameter every block.
long allocations_during_playback(Mode mode, bool with_open_page = false)
{
    AudioPluginAudioProcessor processor(offline_settings());
    // The audio here is put in by hand; following the automation would unload it.
    parameter_parts(processor).parameter_changes().stop();
    processor.prepareToPlay(48000, 512);
    // With a page connected, every played note is also reported to it.
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    std::unique_ptr<TestPage> page;
    if (with_open_page)
    {
        editor = std::make_unique<AudioPluginAudioProcessorEditor>(processor, std::nullopt);
        EXPECT_TRUE(editor->start_ui_server());
        page = std::make_unique<TestPage>(editor->port(), offline_settings().web_app_origin,
                                          "/?key=" + editor->socket_key());
        EXPECT_TRUE(page->opened());
    }
    install_audio(processor, constant_buffer(2, 30000, 0.1f), 44100, 0.001f, 0.005f);
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        if (mode == Mode::one_shot)
            playback_parts(processor).engine().configure_one_shot();
        else
            playback_parts(processor).engine().reslice(120.0, 0.25);
    }
    preparation_parts(processor).preparation_status().set_stretched_bpm(120.0);
    FixedTempoPlayHead play_head;
    play_head.bpm = 120.0;
    processor.setPlayHead(&play_head);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    std::atomic<long> blocks_with_sound{0};

    // Prepared before the measured thread starts.
    std::vector<juce::MidiMessage> page_notes;
    for (int note = 30; note < 100; ++note)
        page_notes.push_back(juce::MidiMessage::noteOn(16, note, 0.8f));

    allocations_while_rendering = 0;
    std::atomic<bool> rendering{true};
    std::jthread page_flood([&] {
        for (size_t i = 0; rendering; ++i)
            processor.queue_page_note(page_notes[i % page_notes.size()]);
    });
    const auto& parameters = processor.getParameters();
    std::thread renderer([&] {
        for (int block = 0; block < 400; ++block)
        {
            play_head.bpm = 100.0 + block % 50;
            counting_allocations = true;
            // As a host's automation does, on the audio thread: the plug-in wrappers set
            // the value and tell its listeners.
            for (int p = 0; p < parameters.size(); ++p)
            {
                const float value = 0.3f + 0.7f * static_cast<float>((block * 7 + p * 3) % 10) / 9.0f;
                parameters[p]->setValue(value);
                parameters[p]->sendValueChangedMessageToListeners(value);
            }
            counting_allocations = false;
            midi.clear();
            for (int i = 0; i < 12; ++i)
            {
                const int note = 20 + (block * 7 + i * 11) % 90;
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.5f + 0.04f * i), i * 40);
                if (block % 3 == 0)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 20 + (block * 5 + i) % 90), i * 40 + 7);
            }
            counting_allocations = true;
            processor.processBlock(buffer, midi);
            counting_allocations = false;
            if (buffer.getMagnitude(0, 512) > 0.0f)
                ++blocks_with_sound;
        }
    });
    renderer.join();
    rendering = false;
    EXPECT_GT(playback_parts(processor).page_notes().dropped(), 0u) << "the flood outran the limit";
    EXPECT_GT(blocks_with_sound.load(), 300) << "the passage must actually play";
    EXPECT_TRUE(service_parts(processor).activity_reporter().has_plays());
    if (page != nullptr)
        EXPECT_NE(page->wait_for_type("note_on"), "") << "the page hears the notes";
    return allocations_while_rendering.load();
}

TEST(RealTime, SteadyPlaybackOfOneShotsAllocatesNothing)
{
    EXPECT_EQ(allocations_during_playback(Mode::one_shot), 0);
}

TEST(RealTime, SteadyPlaybackOfSlicesAllocatesNothing)
{
    EXPECT_EQ(allocations_during_playback(Mode::slices), 0);
}

TEST(RealTime, ReportingNotesToAnOpenPageAllocatesNothingOnTheAudioThread)
{
    EXPECT_EQ(allocations_during_playback(Mode::one_shot, true), 0);
}

// A loop at another tempo is prepared while notes play: its quick stretch is installed
// slice by slice, then swapped for the finer one; meanwhile the page auditions a sample
// that starts and ends during the notes. None of it allocates on the audio thread.
TEST(RealTime, SwapsAndPreviewsDuringNotesAllocateNothing)
{
    namespace fs = std::filesystem;
    fs::create_directories(audio_folder());
    std::ofstream(cached_sample_path("rt-loop"), std::ios::binary) << flac_file(2, 6.0, 44100.0);
    std::ofstream(cached_sample_path("rt-preview"), std::ios::binary) << flac_file(2, 0.3, 44100.0);
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 512);
    FixedTempoPlayHead play_head;
    play_head.bpm = 128.0;
    processor.setPlayHead(&play_head);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    processor.processBlock(buffer, midi);

    SampleSettings loop;
    loop.audio_id = "rt-loop";
    loop.loop = LoopSettings{120.0f, 1.0f};
    processor.request_settings(loop);
    const auto& status = preparation_parts(processor).preparation_status();

    allocations_while_rendering = 0;
    bool saw_quick = false;
    bool previewed = false;
    bool preview_installed = false;
    bool preview_gone = false;
    int blocks_after_swap = 0;
    const HangGuard hang_guard;
    for (int block = 0; hang_guard.holds() && (blocks_after_swap < 50 || !preview_gone); ++block)
    {
        if (status.refining() && playback_parts(processor).engine().getNumSounds() > 0)
            saw_quick = true;
        if (saw_quick && !previewed)
        {
            processor.preview_sample("rt-preview", std::nullopt, -6.0f);
            previewed = true;
        }
        if (saw_quick && !status.refining() && !status.loading())
            ++blocks_after_swap;
        const bool has_preview = playback_parts(processor).engine().has_preview();
        preview_gone = preview_gone || (preview_installed && !has_preview);
        preview_installed = preview_installed || has_preview;
        midi.clear();
        for (int i = 0; i < 6; ++i)
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + (block + i) % 12, 0.8f), i * 60);
            if (block % 2 == 0)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60 + (block + i + 5) % 12), i * 60 + 30);
        }
        counting_allocations = true;
        processor.processBlock(buffer, midi);
        counting_allocations = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(saw_quick) << "the quick stretch played before the finer one";
    EXPECT_GE(blocks_after_swap, 50) << "the finer stretch took over while notes played";
    EXPECT_TRUE(preview_installed && preview_gone) << "the preview started and ended among the notes";
    EXPECT_EQ(allocations_while_rendering.load(), 0);
    fs::remove_all(audio_folder());
}

// A loop cut at its onsets is cut anew while notes sound: the host moves the sensitivity
// on the audio thread, the preparation reslices, the sounding notes play on. None of it
// allocates on the audio thread.
TEST(RealTime, SlicesChangingUnderSoundingNotesAllocateNothing)
{
    namespace fs = std::filesystem;
    // Hits every quarter second, every other one far quieter.
    juce::AudioBuffer<float> hits(2, 4 * 44100);
    hits.clear();
    juce::Random noise(5);
    for (int h = 0; h < 16; ++h)
        for (int i = 0; i < 4000; ++i)
        {
            const float value = (h % 2 == 0 ? 0.9f : 0.05f) * std::exp(-i / 800.0f) * (noise.nextFloat() * 2 - 1);
            for (int c = 0; c < 2; ++c)
                hits.setSample(c, h * 11025 + i, value);
        }
    fs::create_directories(audio_folder());
    std::ofstream(cached_sample_path("rt-hits"), std::ios::binary) << flac_of(hits, 44100.0);
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 512);
    FixedTempoPlayHead play_head;
    play_head.bpm = 120.0;
    processor.setPlayHead(&play_head);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);

    SampleSettings loop;
    loop.audio_id = "rt-hits";
    loop.loop = LoopSettings{120.0f, 1.0f};
    loop.slice_mode = SliceMode::transients;
    processor.request_settings(loop);
    auto& engine = playback_parts(processor).engine();
    const auto& status = preparation_parts(processor).preparation_status();
    const HangGuard hang_guard;
    for (int block = 0; hang_guard.holds() && (status.loading() || engine.getNumSounds() == 0); ++block)
    {
        processor.processBlock(buffer, midi);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int slices_before = engine.getNumSounds();
    ASSERT_GT(slices_before, 1) << "the loop was cut at its onsets";

    auto& sensitivity = parameter_parts(processor).host_parameters().parameter(ParameterId::sensitivity);
    allocations_while_rendering = 0;
    int blocks_after_reslice = 0;
    int sounding_at_reslice = 0;
    const HangGuard reslice_guard;
    for (int block = 0; reslice_guard.holds() && blocks_after_reslice < 50; ++block)
    {
        midi.clear();
        for (int i = 0; i < 6; ++i)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + (block + i) % 16, 0.8f), i * 60);
        counting_allocations = true;
        // The host's automation, on the audio thread: down to keeping only the strongest.
        if (block == 20)
        {
            sensitivity.setValue(0.0f);
            sensitivity.sendValueChangedMessageToListeners(0.0f);
        }
        processor.processBlock(buffer, midi);
        counting_allocations = false;
        if (engine.getNumSounds() != slices_before)
        {
            if (blocks_after_reslice == 0)
                for (int v = 0; v < engine.getNumVoices(); ++v)
                    sounding_at_reslice += engine.getVoice(v)->isVoiceActive() ? 1 : 0;
            ++blocks_after_reslice;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(blocks_after_reslice, 50) << "the slices changed while notes played";
    EXPECT_GT(sounding_at_reslice, 0) << "notes were sounding as the slices changed";
    EXPECT_EQ(allocations_while_rendering.load(), 0);
    fs::remove_all(audio_folder());
    fs::remove_all(data_folder() / "onsets");
}

// The counter sees each way the audio thread could allocate, and only on the marked thread.
TEST(RealTime, CounterSeesAllocationsOnTheMarkedThread)
{
    struct Case
    {
        const char* name;
        std::function<void()> allocate;
        bool through_the_c_allocator;
    };
    const std::vector<Case> cases{
        {"operator new", [] { auto made = std::make_unique<int>(3); }, false},
        {"HeapBlock (malloc)", [] { juce::HeapBlock<float> block(1024); }, true},
        {"AudioBuffer growing (realloc)",
         [] {
             juce::AudioBuffer<float> buffer(2, 16);
             buffer.setSize(2, 100000, true);
         },
         true},
        {"MidiBuffer growing",
         [] {
             juce::MidiBuffer midi;
             for (int i = 0; i < 1000; ++i)
                 midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), i);
         },
         true},
    };
#if defined(VANTREL_ASAN) || defined(__SANITIZE_ADDRESS__)
    const bool counts_c_allocator = false;
#else
    const bool counts_c_allocator = true;
#endif
    for (const auto& c : cases)
    {
        if (c.through_the_c_allocator && !counts_c_allocator)
            continue;
        allocations_while_rendering = 0;
        std::thread([&] {
            counting_allocations = true;
            c.allocate();
            counting_allocations = false;
        }).join();
        EXPECT_GE(allocations_while_rendering.load(), 1) << c.name;
        allocations_while_rendering = 0;
        c.allocate(); // unmarked
        EXPECT_EQ(allocations_while_rendering.load(), 0) << c.name;
    }
}
} // namespace
} // namespace vantrel::testing
