#include "app/ImportCommand.h"

#include "library/Importer.h"
#include "storage/PrivateFile.h"
#include "app/StorageChoice.h"

#include <fmt/format.h>

namespace vantrel::server
{
int run_import(const Command& command, std::ostream& out)
{
    const auto& settings = command.settings;
    prepare_data_folder(settings.data_folder);
    const auto storage = open_storage(settings);
    AudioStore store(settings.audio_folder());
    Importer importer(*storage, store);
    const std::vector<std::filesystem::path> paths(command.import_paths.begin(), command.import_paths.end());
    const auto files = Importer::collect(paths);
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
                out << fmt::format("{}: added as {} ({}{})\n", progress, outcome.sample->id,
                                   kind_name(outcome.sample->kind),
                                   outcome.sample->bpm ? fmt::format(", {} BPM", *outcome.sample->bpm) : "");
                break;
            case ImportOutcome::Result::duplicate:
                ++duplicates;
                out << fmt::format("{}: skipped, {}\n", progress, outcome.reason);
                break;
            case ImportOutcome::Result::refused:
                ++refused;
                out << fmt::format("{}: refused, {}\n", progress, outcome.reason);
                break;
        }
        out.flush();
    }
    out << fmt::format("{} added, {} already there, {} refused\n", added, duplicates, refused);
    return refused > 0 ? 1 : 0;
}
} // namespace vantrel::server
