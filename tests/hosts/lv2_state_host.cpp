// An LV2 host on lilv that keeps its own copy of every parameter, as LV2 hosts do: it
// learns a value from what it sets (patch:Set into the plug-in) and from what the plug-in
// tells it (patch:Set coming out of run()). In random rounds it sets every parameter,
// saves the plug-in's state through the state interface, sets them all to other values,
// restores the state and runs a few blocks: each parameter must then read, in the host's
// copy, what it held when the state was saved (within a tenth of its range, as the common
// validators allow: the plug-in snaps a value to its grid).
// Usage: lv2_state_host BUNDLE_PARENT_DIR [ROUNDS]
#include "RoundTripChecks.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// load() finds the plug-in by this URI, and read_parameters() uses it as the subject of its
// queries, so it must match the bundle's description exactly.
constexpr const char* plugin_uri = "https://mivo.org/plugins/vantrel";
constexpr double sample_rate = 48000.0;
// The length of the audio buffers, the frames passed to each run and, through block_length, the
// size announced in the options. The three must agree, or the plug-in would write past its
// buffers.
constexpr int32_t block = 256;
constexpr size_t sequence_bytes = 64 * 1024;

using round_trip_checks::check;

// Gives each URI a small integer and finds it again. An ID is the URI's position in uris plus one:
// the first one mapped sits at uris[0] and gets ID 1, so 0 stays free to mean "none".
class Urids
{
public:
    LV2_URID map(const char* uri)
    {
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        // Stored before the ID is taken, since the ID is the list's new size.
        uris.emplace_back(uri);
        return ids[uri] = static_cast<LV2_URID>(uris.size());
    }
    // 0 and IDs never handed out give null, which take_messages() tests for.
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // The C callbacks carry no object of their own; self is the &urids that Host puts in its map
    // and unmap structures.
    static LV2_URID map_callback(LV2_URID_Map_Handle self, const char* uri)
    {
        return static_cast<Urids*>(self)->map(uri);
    }
    static const char* unmap_callback(LV2_URID_Unmap_Handle self, LV2_URID id)
    {
        return static_cast<Urids*>(self)->unmap(id);
    }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// A parameter as the plug-in's description declares it.
struct Parameter
{
    std::string uri;
    std::string label;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<float> steps; // a choice's values; empty for a continuous one
};

// Many members hold addresses of others (map of urids, the features of map and options, the
// options of block_length and rate), so a Host must stay where it was built: a copy would still
// point into the first one. load() must return true before run(), save() or restore() is called.
struct Host
{
    Urids urids;
    LV2_URID_Map map{&urids, &Urids::map_callback};
    LV2_URID_Unmap unmap{&urids, &Urids::unmap_callback};
    int32_t block_length = block;
    float rate = static_cast<float>(sample_rate);
    // Not to be changed after the constructor: options_feature.data points at its storage.
    std::vector<LV2_Options_Option> options;
    LV2_Feature map_feature{LV2_URID__map, &map};
    LV2_Feature unmap_feature{LV2_URID__unmap, &unmap};
    LV2_Feature options_feature{LV2_OPTIONS__options, nullptr};
    LV2_Feature bounded_feature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // Ends with a null pointer, which is how the plug-in and lilv find the end of the list.
    std::vector<const LV2_Feature*> features;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Parameter> parameters;
    // The host's copy of each parameter's plain value, by URI.
    std::map<std::string, float> held;

    std::vector<std::vector<float>> audio;
    // One slot per port, used by port index; the slots of audio and atom ports stay unused.
    std::vector<float> controls;
    // Held as 64-bit words because atoms need 8-byte alignment: 65536 bytes are 8192 words.
    std::vector<uint64_t> input_sequence = std::vector<uint64_t>(sequence_bytes / 8);
    std::vector<uint64_t> output_sequence = std::vector<uint64_t>(sequence_bytes / 8);
    LV2_Atom_Forge forge{};
    // patch:Set messages for the next run.
    std::vector<std::pair<std::string, float>> pending;

    Host()
    {
        // Minimum, nominal and maximum all point at block_length, which promises blocks of one
        // fixed size. The entry of zeros ends the list.
        options = {
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
             urids.map(LV2_ATOM__Int), &block_length},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
             urids.map(LV2_ATOM__Int), &block_length},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
             urids.map(LV2_ATOM__Int), &block_length},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), urids.map(LV2_ATOM__Float),
             &rate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        // Taken after the assignment above, which gives the vector its final storage.
        options_feature.data = options.data();
        features = {&map_feature, &unmap_feature, &options_feature, &bounded_feature, nullptr};
        lv2_atom_forge_init(&forge, &map);
    }

    ~Host()
    {
        // load() can stop early, leaving a world without an instance. Once it has an instance it
        // goes on to activate it, so the deactivation here always has its match. The world goes
        // last because it owns the plug-in's description.
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        if (world != nullptr)
            lilv_world_free(world);
    }

    // The first value the description gives for the predicate, or the fallback when there is none.
    // Both nodes belong to this method and are freed here.
    float get_float(const LilvNode* subject, const char* predicate, float fallback)
    {
        LilvNode* key = lilv_new_uri(world, predicate);
        LilvNode* value = lilv_world_get(world, subject, key, nullptr);
        const float result = value != nullptr ? lilv_node_as_float(value) : fallback;
        lilv_node_free(value);
        lilv_node_free(key);
        return result;
    }

    // Returns false when the plug-in isn't found or can't be instantiated; the destructor releases
    // whatever was made until then.
    bool load()
    {
        world = lilv_world_new();
        // Searches the folders in LV2_PATH, so main() has to set that first.
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, plugin_uri);
        // The plug-in belongs to the world and is not freed on its own; the URI node is only
        // needed for the lookup.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr)
            return false;
        // The description's data is read on first use.
        lilv_node_free(lilv_plugin_get_name(plugin));
        // Its queries see only what the world has already loaded, so it must follow the name's
        // lookup above.
        read_parameters();
        instance = lilv_plugin_instantiate(plugin, sample_rate, features.data());
        if (instance == nullptr)
            return false;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Sized once, before the loop hands out addresses of its elements, which the ports keep.
        controls.assign(ports, 0.0f);
        LilvNode* audio_class = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* atom_class = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* input_class = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        audio.reserve(ports);
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            if (lilv_port_is_a(plugin, port, audio_class))
            {
                audio.emplace_back(block, 0.0f);
                lilv_instance_connect_port(instance, p, audio.back().data());
            }
            else if (lilv_port_is_a(plugin, port, atom_class))
            {
                const bool input = lilv_port_is_a(plugin, port, input_class);
                // Atom inputs share the buffer run() fills, and atom outputs the one
                // take_messages() reads.
                lilv_instance_connect_port(instance, p, input ? input_sequence.data() : output_sequence.data());
            }
            else
            {
                // What is neither audio nor atom is treated as a control port and stays at its
                // declared default, or 0 if it has none.
                LilvNode* fallback = nullptr;
                lilv_port_get_range(plugin, port, &fallback, nullptr, nullptr);
                controls[p] = fallback != nullptr ? lilv_node_as_float(fallback) : 0.0f;
                lilv_node_free(fallback);
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
        }
        lilv_node_free(audio_class);
        lilv_node_free(atom_class);
        lilv_node_free(input_class);
        lilv_instance_activate(instance);
        return true;
    }

    // Takes the parameters from the description's patch:writable entries rather than from ports,
    // and fills both parameters and held.
    void read_parameters()
    {
        LilvNode* subject = lilv_new_uri(world, plugin_uri);
        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNode* scale_point = lilv_new_uri(world, LV2_CORE__scalePoint);
        LilvNode* value_key = lilv_new_uri(world, LILV_NS_RDF "value");
        LilvNode* label_key = lilv_new_uri(world, LILV_NS_RDFS "label");
        LilvNodes* found = lilv_world_find_nodes(world, subject, writable, nullptr);
        LILV_FOREACH(nodes, i, found)
        {
            const LilvNode* node = lilv_nodes_get(found, i);
            Parameter parameter;
            parameter.uri = lilv_node_as_uri(node);
            if (LilvNode* label = lilv_world_get(world, node, label_key, nullptr))
            {
                parameter.label = lilv_node_as_string(label);
                lilv_node_free(label);
            }
            parameter.minimum = get_float(node, LV2_CORE__minimum, 0.0f);
            parameter.maximum = get_float(node, LV2_CORE__maximum, 1.0f);
            const float fallback = get_float(node, LV2_CORE__default, parameter.minimum);
            // A parameter without scale points keeps steps empty, which makes random_value() draw
            // from its whole range.
            LilvNodes* points = lilv_world_find_nodes(world, node, scale_point, nullptr);
            LILV_FOREACH(nodes, j, points)
            {
                LilvNode* value = lilv_world_get(world, lilv_nodes_get(points, j), value_key, nullptr);
                if (value != nullptr)
                    parameter.steps.push_back(lilv_node_as_float(value));
                lilv_node_free(value);
            }
            lilv_nodes_free(points);
            // The points come in no promised order; sorted, an index drawn from the fixed seed
            // means the same step in every run.
            std::sort(parameter.steps.begin(), parameter.steps.end());
            // Until told otherwise the host assumes the declared default. This also gives every
            // parameter an entry, which main()'s at() relies on.
            held[parameter.uri] = fallback;
            parameters.push_back(parameter);
        }
        lilv_nodes_free(found);
        for (auto* node : {subject, writable, scale_point, value_key, label_key})
            lilv_node_free(node);
    }

    // Updates the host's copy at once, without waiting for the plug-in. If the plug-in then
    // answers with a corrected value, take_messages() overwrites it.
    void set(const Parameter& parameter, float value)
    {
        pending.emplace_back(parameter.uri, value);
        held[parameter.uri] = value;
    }

    // Each block builds the input sequence, runs the plug-in and reads its answers. The pending
    // messages all go out with the first block; later ones get an empty sequence.
    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(input_sequence.data()), sequence_bytes);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head(&forge, &sequence, 0);
            for (const auto& [uri, value] : pending)
            {
                // Every message falls on the block's first frame; equal times keep the sequence in
                // order.
                lv2_atom_forge_frame_time(&forge, 0);
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
                lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, urids.map(uri.c_str()));
                lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
                lv2_atom_forge_float(&forge, value);
                // Closes this object before the next event starts; the enclosing sequence is
                // closed only after the last one.
                lv2_atom_forge_pop(&forge, &object);
            }
            lv2_atom_forge_pop(&forge, &sequence);
            pending.clear();
            // The plug-in writes its messages into the room the host offers.
            auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output_sequence.data());
            // Renewed for each block because the plug-in overwrites this header. The size is the
            // room after the header: 65536 - 8 = 65528 bytes.
            out->atom.type = urids.map(LV2_ATOM__Chunk);
            out->atom.size = sequence_bytes - sizeof(LV2_Atom);
            lilv_instance_run(instance, block);
            take_messages();
        }
    }

    // Takes over only patch:Set objects that name their property by URID and carry a float;
    // anything else is passed over.
    void take_messages()
    {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(output_sequence.data());
        // Still a Chunk when the plug-in wrote no sequence in this block.
        if (out->atom.type != urids.map(LV2_ATOM__Sequence))
            return;
        LV2_ATOM_SEQUENCE_FOREACH(out, event)
        {
            if (event->body.type != urids.map(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids.map(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Keys the object lacks leave their pointers null; the 0 ends the list of queries.
            lv2_atom_object_get(object, urids.map(LV2_PATCH__property), &property, urids.map(LV2_PATCH__value), &value,
                                0);
            if (property == nullptr || value == nullptr || property->type != urids.map(LV2_ATOM__URID)
                || value->type != urids.map(LV2_ATOM__Float))
                continue;
            if (const char* uri = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body))
                held[uri] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
    }

    // No port values go into the saved state, so the round trip rests on the plug-in's state
    // interface alone.
    static const void* no_port_values(const char*, void*, uint32_t*, uint32_t*) { return nullptr; }
    static void ignore_port_value(const char*, void*, const void*, uint32_t, uint32_t) {}

    // The caller owns the result and frees it with lilv_state_free(); null means that saving
    // failed.
    LilvState* save()
    {
        return lilv_state_new_from_instance(plugin, instance, &map, nullptr, nullptr, nullptr, nullptr,
                                            &Host::no_port_values, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                            features.data());
    }

    // Leaves held as it is on purpose: the host learns the restored values only from the patch:Set
    // messages of the next run().
    void restore(const LilvState* state)
    {
        lilv_state_restore(state, instance, &Host::ignore_port_value, this, 0, features.data());
    }
};

// A choice gets one of its steps with equal chance: with three steps the index is drawn from 0 to
// 2, both included. The check for an empty list also keeps size() - 1 from wrapping round.
float random_value(const Parameter& parameter, std::mt19937& random)
{
    if (!parameter.steps.empty())
        return parameter.steps[std::uniform_int_distribution<size_t>(0, parameter.steps.size() - 1)(random)];
    return std::uniform_real_distribution<float>(parameter.minimum, parameter.maximum)(random);
}
} // namespace

// Exits with 2 for a missing argument or folder, otherwise with the summary's status.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf("usage: lv2_state_host BUNDLE_PARENT_DIR [ROUNDS]\n");
        return 2;
    }
    // lilv reads bundles from absolute paths only.
    std::unique_ptr<char, decltype(&std::free)> folder(realpath(argv[1], nullptr), &std::free);
    if (folder == nullptr)
    {
        std::printf("no such folder: %s\n", argv[1]);
        return 2;
    }
    // Replaces any inherited path, so that only bundles in the given folder are found.
    setenv("LV2_PATH", folder.get(), 1);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    {
        Host host;
        const bool loaded = host.load();
        check(loaded, "the plug-in loads");
        if (loaded)
        {
            check(host.parameters.size() == 13, "13 parameters, found " + std::to_string(host.parameters.size()));
            // A fixed seed, so that a failing round can be repeated.
            std::mt19937 random(20261218);
            host.run(4);
            for (int round = 1; round <= rounds; ++round)
            {
                for (const auto& parameter : host.parameters)
                    host.set(parameter, random_value(parameter, random));
                host.run(4);
                // A copy taken after the blocks have run, so it includes any values the plug-in
                // corrected; held itself goes on changing.
                const auto saved_values = host.held;
                LilvState* state = host.save();
                check(state != nullptr, "round " + std::to_string(round) + ": the state is saved");
                if (state == nullptr)
                    break;
                // Without a report of the restored values, held would keep these. A draw may land
                // near the saved value, above all for a choice with few steps, which is why there
                // are several rounds.
                for (const auto& parameter : host.parameters)
                    host.set(parameter, random_value(parameter, random));
                // Sends the second set of values before the restore; left pending, they would
                // reach the plug-in afterwards and undo it.
                host.run(4);
                host.restore(state);
                lilv_state_free(state);
                // Gives the plug-in four blocks, 1024 frames or about 21 ms, to report what it
                // restored.
                host.run(4);
                for (const auto& parameter : host.parameters)
                {
                    const float saved = saved_values.at(parameter.uri);
                    const float now = host.held.at(parameter.uri);
                    const float travel = parameter.maximum - parameter.minimum;
                    // The tolerance scales with the range: for one from 0 to 4 the host's copy may
                    // be off by 0.4.
                    check(std::abs(now - saved) <= 0.1f * travel,
                          "round " + std::to_string(round) + ": " + parameter.label + " not restored: saved "
                              + std::to_string(saved) + ", the host holds " + std::to_string(now));
                }
            }
        }
    }
    return round_trip_checks::summary("lv2 state round trips");
}
