/*
 * Picks, remembers and checks the folder that saved files go into. The choice is stored as the
 * bare text of one path, and reading it back falls to the default when that text is missing or
 * malformed. Reading does not look at whether the folder exists, so a save has to ask for the
 * refusal first.
 */
#include "plugin/SaveFolder.h"

#include "base/AtomicFileWrite.h"
#include "base/DataFolder.h"

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include <fstream>
#include <iterator>

namespace vantrel
{
std::filesystem::path default_save_folder()
{
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    return std::filesystem::path(music.getFullPathName().toStdString()) / "Vantrel";
}

std::filesystem::path remembered_save_folder()
{
    try
    {
        // A file that cannot be opened gives empty text rather than an exception, and the check
        // below turns that into the default.
        std::ifstream file(save_folder_path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Only what this plug-in wrote: one absolute path, no line breaks or NUL.
        if (!text.empty() && text.front() == '/' && text.size() < 4096
            && text.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos)
            return std::filesystem::path(text);
    }
    catch (const std::exception&)
    {}
    return default_save_folder();
}

void remember_save_folder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(data_folder());
    write_file_atomically(save_folder_path(), folder.string());
}

std::optional<std::string> save_folder_refusal(const std::filesystem::path& folder)
{
    if (!folder.is_absolute())
        return fmt::format("\"{}\" is not a full path to a folder", folder.string());
    std::error_code error;
    // With an error code passed in, status does not throw; a folder that cannot be looked up gets
    // the same answer as a missing one.
    const auto status = std::filesystem::status(folder, error);
    if (error || !std::filesystem::exists(status))
        return fmt::format("The folder {} does not exist", folder.string());
    if (!std::filesystem::is_directory(status))
        return fmt::format("{} is not a folder", folder.string());
    return std::nullopt;
}
} // namespace vantrel
