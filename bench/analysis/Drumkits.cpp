/*
 * Turns Hydrogen's drumkit.xml files into plain structs by way of JUCE's XML parser. Reading a
 * root folder gathers the subfolders that hold such a file, sorts them and parses them one by one.
 * For each instrument the element tree is walked to whatever depth its file names sit at, and the
 * names are resolved against the kit's folder.
 */
#include "Drumkits.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace vantrel::bench
{
namespace
{
// Layers sit in <instrument><layer>, <instrument><instrumentComponent><layer> or, in the
// older form, straight in <instrument>: every <filename> below the instrument is one.
void collect_files(const juce::XmlElement& element, const std::filesystem::path& folder,
                   std::vector<std::filesystem::path>& files)
{
    // Children are visited in document order, so the layers keep the order of the XML.
    for (const auto* child : element.getChildIterator())
    {
        if (child->hasTagName("filename"))
        {
            const std::filesystem::path file = folder / child->getAllSubText().trim().toStdString();
            // An empty <filename> resolves to the kit's folder, which is no regular file, so it is
            // dropped as well.
            if (std::filesystem::is_regular_file(file))
                files.push_back(file);
        }
        else
            collect_files(*child, folder, files);
    }
}
} // namespace

std::optional<Drumkit> read_drumkit(const std::filesystem::path& folder)
{
    // The parser gives null for a missing file as well as for malformed XML.
    const auto xml = juce::XmlDocument::parse(juce::File((folder / "drumkit.xml").string()));
    if (xml == nullptr)
        return std::nullopt;
    Drumkit kit;
    kit.folder = folder;
    // The folder's name stands in when the kit has no <name> element.
    kit.name = xml->getChildElementAllSubText("name", folder.filename().string()).trim().toStdString();
    const auto* list = xml->getChildByName("instrumentList");
    // A kit without a list is still a kit, returned with no instruments; nullopt is kept for XML
    // that cannot be read.
    if (list == nullptr)
        return kit;
    for (const auto* element : list->getChildWithTagNameIterator("instrument"))
    {
        DrumkitInstrument instrument;
        instrument.name = element->getChildElementAllSubText("name", {}).trim().toStdString();
        collect_files(*element, folder, instrument.layers);
        // An instrument none of whose files exist is kept with empty layers, so callers must not
        // count on a first layer.
        kit.instruments.push_back(std::move(instrument));
    }
    return kit;
}

std::vector<Drumkit> read_drumkits(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.is_directory() && std::filesystem::is_regular_file(entry.path() / "drumkit.xml"))
            folders.push_back(entry.path());
    // Directory order is unspecified. The paths share their root, so this sorts by folder name.
    std::sort(folders.begin(), folders.end());
    std::vector<Drumkit> kits;
    for (const auto& folder : folders)
        if (auto kit = read_drumkit(folder))
            kits.push_back(std::move(*kit));
    return kits;
}
} // namespace vantrel::bench
