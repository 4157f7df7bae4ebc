/*
 * Answers the read-only JSON requests for samples: the search, a single sample, its peaks, its
 * analysis and the samples like it. A handler goes from the bearer token to the query parameters
 * or the id in the path, then to storage, and last to the JSON helpers. The first step to fail
 * sends its refusal and ends the request, so a caller without valid claims gets no further than
 * the token. The handlers keep no state of their own and share only the context.
 */
#include "api/HttpSupport.h"
#include "domain/Text.h"
#include "library/Peaks.h"
#include "library/Tags.h"

#include <charconv>
#include <cmath>

namespace vantrel::server
{
namespace
{
// An empty value becomes an explicit null, so that a client finds the same fields for each sample;
// a value of 0 counts as set and stays 0. Both branches are wrapped in json because the
// conditional operator needs one common type.
template <typename T, typename Convert>
nlohmann::json or_null(const std::optional<T>& value, Convert convert)
{
    return value ? nlohmann::json(convert(*value)) : nlohmann::json(nullptr);
}

nlohmann::json sample_json(const Sample& sample)
{
    return {{"id", sample.id},
            {"audioId", sample.audio_id},
            {"name", sample.name},
            {"kind", kind_name(sample.kind)},
            {"bpm", or_null(sample.bpm, [](double bpm) { return bpm; })},
            {"durationSeconds", sample.duration_seconds},
            {"sampleRate", sample.sample_rate},
            {"channels", sample.channels},
            {"tags", sample.tags},
            {"bpmSource", or_null(sample.bpm_source, analysis::tempo_source_name)},
            {"key", or_null(sample.key, analysis::key_name)},
            {"rootNote", or_null(sample.root, [](const analysis::RootNote& root) { return root.midi_note; })},
            {"loudnessLufs", or_null(sample.loudness_lufs, [](double lufs) { return lufs; })}};
}

// What a page shows of a sample's analysis: the listing's figures with the root note's
// cents, and where each sound in it starts.
nlohmann::json analysis_json(const StoredAnalysis& stored)
{
    const auto& sample = stored.sample;
    // Made an array at once, so that a sample without onsets gives [] and not the null of a
    // default json.
    auto onsets = nlohmann::json::array();
    for (const auto& onset : stored.onsets)
        onsets.push_back({{"time", onset.time}, {"strength", onset.strength}});
    return {{"sampleId", sample.id},
            {"analysisVersion", or_null(stored.version, [](int version) { return version; })},
            {"kind", kind_name(sample.kind)},
            {"bpm", or_null(sample.bpm, [](double bpm) { return bpm; })},
            {"bpmSource", or_null(sample.bpm_source, analysis::tempo_source_name)},
            {"key", or_null(sample.key, analysis::key_name)},
            {"rootNote", or_null(sample.root, [](const analysis::RootNote& root) { return root.midi_note; })},
            {"rootCents", or_null(sample.root, [](const analysis::RootNote& root) { return root.cents; })},
            {"loudnessLufs", or_null(sample.loudness_lufs, [](double lufs) { return lufs; })},
            {"onsets", std::move(onsets)}};
}

// A numeric query parameter within [low, high]; empty when absent.
template <typename Number>
Outcome<std::optional<Number>> number_param(const HttpRequest& request, const char* name, Number low, Number high)
{
    // Absent and empty differ: without the parameter the caller gets an empty optional and picks
    // its own default, while "limit=" goes on to from_chars, which finds no digits, and is
    // refused.
    if (!request.has_param(name))
        return std::optional<Number>();
    const auto text = request.get_param_value(name);
    Number value{};
    // from_chars stops at the first character it cannot use and still reports success, hence the
    // test of end: "12abc" gives 12 with end at the a, and is refused. For an integer type "5.5"
    // fails the same way, at the point.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // NaN passes no comparison, so finiteness is checked by name.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(static_cast<double>(value))
        || value < low || value > high)
        return Refusal{Refusal::Kind::invalid, std::string("\"") + name + "\" is out of range or not a number"};
    return std::optional(value);
}

// A text query parameter, empty when absent; one that is not UTF-8 or holds a control
// character is refused: a database would fail on it or cut it at a NUL.
Outcome<std::optional<std::string>> text_param(const HttpRequest& request, const char* name)
{
    if (!request.has_param(name))
        return std::optional<std::string>();
    auto text = request.get_param_value(name);
    if (!is_plain_text(text))
        return Refusal{Refusal::Kind::invalid,
                       std::string("\"") + name + "\" must be UTF-8 text without control characters"};
    return std::optional(std::move(text));
}

// The search a request asks for; its parameters are checked in the order they are listed.
Outcome<SampleQuery> sample_query(const HttpRequest& request)
{
    SampleQuery query;
    const auto text = text_param(request, "q");
    // Two layers: the ! asks whether the parameter was refused, and the value inside may still be
    // an empty optional, which means it was not sent.
    if (!text)
        return text.refusal();
    query.text = text->value_or("");
    const auto tag = text_param(request, "tag");
    if (!tag)
        return tag.refusal();
    // Tags are kept in one spelling; a search in another finds them too.
    if (*tag)
        query.tag = normalised_tag(**tag).value_or(**tag);
    if (request.has_param("kind"))
    {
        query.kind = parse_kind(request.get_param_value("kind"));
        if (!query.kind)
            return Refusal{Refusal::Kind::invalid, "\"kind\" is oneshot or loop"};
    }
    // The type of the bounds chooses the type parsed: 0.0 and 1000.0 make Number a double, so 92.5
    // passes here, whereas the int bounds of rootNote refuse it. A bound that was not sent stays
    // unset in the query.
    const auto bpm_min = number_param(request, "bpmMin", 0.0, 1000.0);
    if (!bpm_min)
        return bpm_min.refusal();
    query.bpm_min = *bpm_min;
    const auto bpm_max = number_param(request, "bpmMax", 0.0, 1000.0);
    if (!bpm_max)
        return bpm_max.refusal();
    query.bpm_max = *bpm_max;
    const auto key = text_param(request, "key");
    if (!key)
        return key.refusal();
    if (*key)
    {
        // An unreadable key is refused rather than dropped, or the search would run without the
        // filter and answer with samples in other keys.
        query.key = analysis::parse_key(**key);
        if (!query.key)
            return Refusal{Refusal::Kind::invalid, "\"key\" is a key such as \"C major\" or \"F# minor\""};
    }
    const auto root_note = number_param(request, "rootNote", 0, 127);
    if (!root_note)
        return root_note.refusal();
    query.root_note = *root_note;
    const auto offset = number_param<int64_t>(request, "offset", 0, 1'000'000'000);
    if (!offset)
        return offset.refusal();
    query.offset = offset->value_or(0);
    // Out of range is refused, not clamped: limit=101 is an error, and only a missing limit
    // becomes 50.
    const auto limit = number_param<int64_t>(request, "limit", 1, 100);
    if (!limit)
        return limit.refusal();
    query.limit = limit->value_or(50);
    return query;
}

nlohmann::json peaks_json(const Peaks& peaks)
{
    auto channels = nlohmann::json::array();
    for (int c = 0; c < peaks.channels; ++c)
    {
        auto pairs = nlohmann::json::array();
        for (int p = 0; p < peaks.points; ++p)
        {
            // min_max holds one channel after another, and within a channel a minimum and a
            // maximum for each point, so it needs channels * points * 2 values. With 256 points,
            // point 3 of channel 1 is at (1 * 256 + 3) * 2 = 518 and its maximum at 519. The cast
            // comes first so that the product is computed in size_t, not int.
            const size_t at = (static_cast<size_t>(c) * peaks.points + p) * 2;
            pairs.push_back({peaks.min_max[at], peaks.min_max[at + 1]});
        }
        channels.push_back(std::move(pairs));
    }
    return {{"points", peaks.points}, {"channels", std::move(channels)}};
}

// The id is the first group of the route's pattern. The 18 digits the routes allow stay below
// 10^18 and fit int64_t; should a pattern allow more, from_chars reports the overflow and the
// result is empty.
std::optional<int64_t> path_id(const HttpRequest& request)
{
    const auto text = request.matches[1].str();
    int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() ? std::optional(id) : std::nullopt;
}
} // namespace

// The handlers hold the context by reference and run after this returns, so it must outlive the
// router.
void add_catalogue_routes(HttpRouter& router, ServiceContext& context)
{
    router.on("GET", "/api/v1/samples", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, context);
        if (!claims)
            return send_refusal(response, claims.refusal());
        const auto query = sample_query(request);
        if (!query)
            return send_refusal(response, query.refusal());
        const auto page = context.storage.catalogue().search(*query);
        auto items = nlohmann::json::array();
        for (const auto& sample : page.items)
            items.push_back(sample_json(sample));
        send_json(response, 200,
                  {{"items", std::move(items)}, {"total", page.total}, {"totalExact", page.total_exact}});
    });

    router.on("GET", R"(/api/v1/samples/(\d{1,18}))", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, context);
        if (!claims)
            return send_refusal(response, claims.refusal());
        const auto id = path_id(request);
        const auto sample = id ? context.storage.catalogue().find(*id) : std::nullopt;
        if (!sample)
            return send_refusal(response, {Refusal::Kind::not_found, "no such sample"});
        send_json(response, 200, sample_json(*sample));
    });

    router.on("GET", R"(/api/v1/samples/(\d{1,18})/peaks)",
              [&context](const HttpRequest& request, HttpResponse& response) {
                  const auto claims = bearer(request, context);
                  if (!claims)
                      return send_refusal(response, claims.refusal());
                  // stored_peak_points has to be an int like the 1 beside it, or Number cannot be
                  // deduced. As the upper bound it keeps a request from asking reduce_peaks for
                  // more points than that.
                  const auto points = number_param(request, "points", 1, stored_peak_points);
                  if (!points)
                      return send_refusal(response, points.refusal());
                  const auto id = path_id(request);
                  const auto stored = id ? context.storage.catalogue().peaks(*id) : std::nullopt;
                  if (!stored)
                      return send_refusal(response, {Refusal::Kind::not_found, "no such sample"});
                  send_json(response, 200, peaks_json(reduce_peaks(*stored, points->value_or(256))));
              });

    router.on("GET", R"(/api/v1/samples/(\d{1,18})/analysis)",
              [&context](const HttpRequest& request, HttpResponse& response) {
                  const auto claims = bearer(request, context);
                  if (!claims)
                      return send_refusal(response, claims.refusal());
                  const auto id = path_id(request);
                  const auto stored = id ? context.storage.analyses().find(*id) : std::nullopt;
                  if (!stored)
                      return send_refusal(response, {Refusal::Kind::not_found, "no such sample"});
                  send_json(response, 200, analysis_json(*stored));
              });

    router.on("GET", R"(/api/v1/samples/(\d{1,18})/similar)",
              [&context](const HttpRequest& request, HttpResponse& response) {
                  const auto claims = bearer(request, context);
                  if (!claims)
                      return send_refusal(response, claims.refusal());
                  const auto limit = number_param(request, "limit", 1, 50);
                  if (!limit)
                      return send_refusal(response, limit.refusal());
                  const auto id = path_id(request);
                  // The lookup tells two cases apart: an unknown sample is not_found, while a
                  // known one with nothing similar answers 200 with an empty list.
                  if (!id || !context.storage.catalogue().find(*id))
                      return send_refusal(response, {Refusal::Kind::not_found, "no such sample"});
                  auto items = nlohmann::json::array();
                  for (const auto& sample : context.storage.analyses().similar(*id, limit->value_or(10)))
                      items.push_back(sample_json(sample));
                  send_json(response, 200, {{"items", std::move(items)}});
              });
}
} // namespace vantrel::server
