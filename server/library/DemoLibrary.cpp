/*
 * Fills a library with synthesised sounds, then creates the demo account. Each table entry pairs a
 * name, tags and tempo with a function that renders its audio, and the buffers go to the importer
 * one after another. The password is generated here, and is printed and written to the offer file
 * only if the account was created.
 */
#include "library/DemoLibrary.h"

#include "domain/Crypto.h"
#include "library/DemoOffer.h"
#include "library/DemoSounds.h"
#include "domain/Passwords.h"
#include "storage/PrivateFile.h"
#include "library/Synthesis.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace vantrel::server
{
namespace
{
struct DemoSound
{
    const char* name;
    std::vector<std::string> tags;
    std::optional<double> bpm;
    // Building the table renders nothing; a sound is synthesised when the import loop reaches it.
    std::function<juce::AudioBuffer<float>()> make;
};

std::vector<DemoSound> demo_sounds()
{
    using namespace demo;
    // Loops last bars * 4 * 60 / bpm seconds: 2 bars at 90 take 5.33 s and 4 bars at 174 take 5.52
    // s.
    return {
        {"Kick", {"drums", "kick"}, {}, kick},
        {"Snare", {"drums", "snare"}, {}, snare},
        {"Closed Hat", {"drums", "hat"}, {}, closed_hat},
        {"Clap", {"drums", "clap"}, {}, clap},
        {"Bass Note C2", {"bass"}, {}, [] { return bass_note(36, 1.2); }},
        {"Pluck C4", {"synth", "pluck"}, {}, [] { return pluck(60, 1.2); }},
        {"Chord Stab Cm7", {"synth", "chord"}, {}, chord_stab},
        {"Pad Am9", {"synth", "pad"}, {}, pad},
        {"Drums 90 BPM", {"drums"}, 90.0, [] { return drum_loop(90, 2); }},
        {"Drums 174 BPM", {"drums"}, 174.0, [] { return drum_loop(174, 4); }},
        {"Bass Line 120 BPM", {"bass"}, 120.0, [] { return bass_loop(120, 2); }},
        {"Bass Line 90 BPM", {"bass"}, 90.0, [] { return bass_loop(90, 2); }},
        {"Arpeggio 120 BPM", {"synth", "arp"}, 120.0, [] { return arpeggio_loop(120, 2); }},
        {"Arpeggio 174 BPM", {"synth", "arp"}, 174.0, [] { return arpeggio_loop(174, 4); }},
    };
}
} // namespace

void add_demo_library(Importer& importer, Storage& storage, std::ostream& out, const std::filesystem::path& offer_file)
{
    out << "The library is empty: synthesising the demo library\n";
    for (const auto& sound : demo_sounds())
    {
        ImportOptions options{sound.tags, sound.bpm};
        options.tags.push_back("demo");
        // A refused sound is reported and the loop goes on to the next.
        const auto outcome = importer.import_audio(sound.name, sound.make(), synthesis::rate, 24, options);
        out << fmt::format("  {} {}\n", outcome.result == ImportOutcome::Result::refused ? "refused" : "added",
                           sound.name);
    }
    // 12 bytes are 96 random bits, which base64url turns into 16 characters.
    const auto password = base64url(random_bytes(12));
    const auto hash = hash_password(password);
    if (storage.accounts().create(demo_email, hash))
    {
        out << fmt::format("Demo account: {} with password {} (shown this once)\n", demo_email, password);
        DemoOffer::write(offer_file, {demo_email, password}, hash);
    }
    out.flush();
}
} // namespace vantrel::server
