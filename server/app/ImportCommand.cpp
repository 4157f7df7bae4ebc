#include "app/ImportCommand.h"

#include "app/ImportProgress.h"
#include "app/StopSignals.h"
#include "library/DecoderProcess.h"
#include "library/Importer.h"
#include "storage/PrivateFile.h"
#include "app/StorageChoice.h"

#include <algorithm>

namespace vantrel::server
{
namespace
{
// The folders' tags, then the command's, each once.
ImportOptions options_for(const FoundFile& file, const Command& command)
{
    ImportOptions options{file.folder_tags, command.import_bpm};
    for (const auto& tag : command.import_tags)
        if (std::ranges::find(options.tags, tag) == options.tags.end())
            options.tags.push_back(tag);
    return options;
}
} // namespace

int run_import(const Command& command, std::ostream& out, ImportScreen screen)
{
    // Held from here: a stop ends the run between files, so that none is left stored
    // without its entry, nor half written.
    StopSignals stop;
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
    const auto& files = collected.files;
    ImportProgress progress(out, screen, files.size());
    for (const auto& left_out : collected.left_out)
        progress.left_out(left_out);
    std::optional<int> stopped_by;
    for (size_t i = 0; i < files.size() && !(stopped_by = stop.received()); ++i)
    {
        progress.reading(i, files[i].path);
        ImportOutcome outcome;
        try
        {
            outcome = importer.import_file(files[i].path, options_for(files[i], command));
        }
        catch (const std::exception& error)
        {
            outcome = {ImportOutcome::Result::refused, files[i].path.stem().string(), error.what(), std::nullopt};
        }
        progress.done(i, files[i].path, outcome);
    }
    const auto& tally = progress.tally();
    if (stopped_by)
        progress.stopped(*stopped_by, static_cast<size_t>(tally.added + tally.duplicates + tally.refused));
    progress.summary();
    if (stopped_by)
        return 128 + *stopped_by;
    return tally.refused > 0 || tally.unreadable_folders > 0 ? 1 : 0;
}
} // namespace vantrel::server
