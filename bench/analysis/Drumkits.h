#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench
{
// What a drum kit's drumkit.xml says: its name, and its instruments with the files of
// their layers (velocity layers, or one file in the older form). Files the kit names but
// does not hold are left out.
struct DrumkitInstrument
{
    std::string name;
    std::vector<std::filesystem::path> layers;
};

struct Drumkit
{
    std::string name;
    std::filesystem::path folder;
    std::vector<DrumkitInstrument> instruments;
};

std::optional<Drumkit> read_drumkit(const std::filesystem::path& folder);
// Every kit under the folder, in the order of their folders' names.
std::vector<Drumkit> read_drumkits(const std::filesystem::path& root);
} // namespace vantrel::bench
