#include "app/ImportCommand.h"

#include "library/DecoderProcess.h"
#include "library/Importer.h"
#include "library/PrintableText.h"
#include "storage/PrivateFile.h"
#include "app/StorageChoice.h"

#include <fmt/format.h>

namespace vantrel::server
{
namespace
{
// One line of output; paths and reasons may hold anything a file name can.
void say(std::ostream& out, const std::string& line)
{
    out << printable_text(line) << "\n";
    out.flush();
}
} // namespace

int run_import(const Command& command, std::ostream& out)
{
    const auto& settings = command.settings;
    prepare_data_folder(settings.data_folder);
    const auto storage = open_storage(settings);
    AudioStore store(settings.audio_folder());
    // Each file is decoded by this same program in a child of its own, under limits.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    Importer importer(*storage, store,
                      [&](const std::filesystem::path& file) { return decode_in_child(program, file); });
    const std::vector<std::filesystem::path> paths(command.import_paths.begin(), command.import_paths.end());
    const auto collected = Importer::collect(paths);
    int unreadable = 0;
    for (const auto& left_out : collected.left_out)
    {
        unreadable += left_out.failure ? 1 : 0;
        say(out, fmt::format("{}: {}", left_out.path.string(), left_out.reason));
    }
    const auto& files = collected.files;
    const ImportOptions options{command.import_tags, command.import_bpm};
    int added = 0, duplicates = 0, refused = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        ImportOutcome outcome;
        try
        {
            outcome = importer.import_file(files[i], options);
        }
        catch (const std::exception& error)
        {
            outcome = {ImportOutcome::Result::refused, files[i].stem().string(), error.what(), std::nullopt};
        }
        const auto progress = fmt::format("[{}/{}] {}", i + 1, files.size(), files[i].string());
        switch (outcome.result)
        {
            case ImportOutcome::Result::added:
                ++added;
                say(out,
                    fmt::format("{}: added as {} ({}{})", progress, outcome.sample->id, kind_name(outcome.sample->kind),
                                outcome.sample->bpm ? fmt::format(", {} BPM", *outcome.sample->bpm) : ""));
                break;
            case ImportOutcome::Result::duplicate:
                ++duplicates;
                say(out, fmt::format("{}: skipped, {}", progress, outcome.reason));
                break;
            case ImportOutcome::Result::refused:
                ++refused;
                say(out, fmt::format("{}: refused, {}", progress, outcome.reason));
                break;
        }
    }
    say(out,
        fmt::format("{} added, {} already there, {} refused{}", added, duplicates, refused,
                    unreadable > 0 ? fmt::format(", {} folders not read", unreadable) : ""));
    return refused > 0 || unreadable > 0 ? 1 : 0;
}
} // namespace vantrel::server
