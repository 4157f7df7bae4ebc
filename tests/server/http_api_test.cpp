// The HTTP side with real requests: the JSON API, downloads, the web application.
#include "domain/Clock.h"
#include "ServerHarness.h"
#include "SignedLinkCases.h"
#include "TestPostgres.h"

#include "app/ServerKey.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace vantrel::testing
{
namespace
{
// Sends real requests to a running service and compares the status, headers and body that come
// back. Each test builds its own ServerHarness, signs in where a token is needed, adds generated
// tones, and then asks over HTTP, often by walking a table of cases whose label is printed on
// failure. State lives in the harness, so accounts and samples must be made before the requests
// that count on them. Time is moved with advance_clock rather than by sleeping. The last two
// suites take a storage name as their parameter. The helper here reduces a full link to what a
// client puts on its request line.
std::string path_and_query(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}
} // namespace

TEST(HttpApi, BadInputGetsAFittingStatusAndMessage)
{
    ServerHarness harness;
    const auto token = harness.sign_in("bad-input@example.org").access_token;
    // A real sample, so that points=5000 is refused for its value and not with the 404 of an
    // unknown id.
    const auto sample = harness.add_tone("Tone", 0.5, 440);
    struct Case
    {
        std::string method, path, body;
        // Whether the row sends the token. The 401 rows leave it out on routes that need one; the
        // 404 rows send it, so that a missing route is what gets reported.
        bool authorised;
        int status;
        std::string message; // part of the error message
    };
    const std::vector<Case> cases{
        {"POST", "/api/v1/sessions", "{\"email\": ", false, 400, "not valid JSON"},
        {"POST", "/api/v1/accounts", "[1, 2]", false, 400, "JSON object"},
        {"POST", "/api/v1/accounts", "{\"password\": \"long enough\"}", false, 400, "\"email\""},
        {"POST", "/api/v1/accounts", "{\"email\": 7, \"password\": \"long enough\"}", false, 400, "\"email\""},
        {"POST", "/api/v1/accounts", "{\"email\": \"nobody\", \"password\": \"long enough\"}", false, 400, "email"},
        {"POST", "/api/v1/accounts", "{\"email\": \"a@b.c\", \"password\": \"short\"}", false, 400, "8 to 1024"},
        {"POST", "/api/v1/accounts", "{\"email\": \"BAD-INPUT@example.org\", \"password\": \"long enough\"}", false,
         409, "exists"},
        {"POST", "/api/v1/sessions", R"({"email": "bad-input@example.org\u0000", "password": "correct horse battery"})",
         false, 400, "email address"},
        {"POST", "/api/v1/accounts", R"({"email": "new\u0000@example.org", "password": "long enough"})", false, 400,
         "email address"},
        {"POST", "/api/v1/sessions/refresh", "{}", false, 400, "\"refreshToken\""},
        {"POST", "/api/v1/sessions", "{\"email\": \"" + std::string(70000, 'x') + "\"}", false, 413, "64 KiB"},
        {"GET", "/api/v1/nothing-here", "", true, 404, "not found"},
        {"POST", "/api/v1/nothing-here", "{}", true, 404, "not found"},
        {"DELETE", "/api/v1/samples", "", true, 404, "not found"},
        {"GET", "/api/v1/samples", "", false, 401, "access token"},
        {"POST", "/api/v1/plugin-tokens", "{}", false, 401, "access token"},
        {"DELETE", "/api/v1/sessions", "", false, 401, "access token"},
        {"GET", "/api/v1/samples?kind=drone", "", true, 400, "oneshot or loop"},
        {"GET", "/api/v1/samples?limit=0", "", true, 400, "\"limit\""},
        {"GET", "/api/v1/samples?limit=101", "", true, 400, "\"limit\""},
        {"GET", "/api/v1/samples?bpmMin=fast", "", true, 400, "\"bpmMin\""},
        {"GET", "/api/v1/samples?offset=-1", "", true, 400, "\"offset\""},
        {"GET", "/api/v1/samples/999999", "", true, 404, "no such sample"},
        {"GET", "/api/v1/samples/" + std::to_string(sample.id) + "/peaks?points=5000", "", true, 400, "\"points\""},
        {"GET", "/api/v1/samples/999999/peaks", "", true, 404, "no such sample"},
    };
    for (const auto& c : cases)
    {
        // An empty token stands for a request without sign-in.
        const auto answer = harness.request(c.method, c.path, c.body, c.authorised ? token : "");
        const auto label = c.method + " " + c.path.substr(0, 60);
        EXPECT_EQ(answer.status, c.status) << label;
        // Stops the test here, because value() in the next check throws on JSON that is not an
        // object.
        ASSERT_TRUE(answer.body.is_object()) << label;
        // A missing "error" field reads as empty text, in which no expected part is found, so it
        // fails with the whole body printed.
        EXPECT_NE(answer.body.value("error", "").find(c.message), std::string::npos)
            << label << ": " << answer.body.dump();
    }
}

// If the two answers differed, anyone could find out which addresses have accounts by trying them.
TEST(HttpApi, AWrongPasswordAndAnUnknownEmailAnswerAlike)
{
    ServerHarness harness;
    // Makes one of the two addresses known; the other is never registered in this test.
    harness.sign_in("known@example.org");
    const auto wrong =
        harness.post("/api/v1/sessions", {{"email", "known@example.org"}, {"password", "not the password"}});
    const auto unknown =
        harness.post("/api/v1/sessions", {{"email", "unknown@example.org"}, {"password", "not the password"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, wrong.status);
    // The whole body is compared, so a differing message or an extra field fails as well.
    EXPECT_EQ(unknown.body, wrong.body);
}

TEST(HttpApi, SignInIsRateLimitedPerAccount)
{
    // Three failures are allowed, which keeps the loop short: attempts one to three answer 401 and
    // the fourth is blocked.
    ServerHarness harness({.account_failures = 3});
    harness.sign_in("limited@example.org", "the right password");
    // The third failure still gets 401. The limit shows from the next attempt on, not on the one
    // that reaches it.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(harness.post("/api/v1/sessions", {{"email", "limited@example.org"}, {"password", "wrong!!!"}}).status,
                  401);
    // The right password is refused too, so a guesser cannot tell a hit while blocked. The
    // capitals show that another spelling of the address does not start a fresh count.
    const auto blocked =
        harness.post("/api/v1/sessions", {{"email", "LIMITED@example.org"}, {"password", "the right password"}});
    EXPECT_EQ(blocked.status, 429);
    // The header must give a number of seconds above zero; stoi throws on the date form that HTTP
    // also permits.
    EXPECT_GT(std::stoi(blocked.headers.find("Retry-After")->second), 0);
}

TEST(HttpApi, RefreshAnswersANewAccessTokenAndTheSameRefreshToken)
{
    ServerHarness harness;
    const auto pair = harness.sign_in("refresh@example.org");
    server::advance_clock(std::chrono::milliseconds(5)); // a later expiry, so a different token
    const auto refreshed = harness.post("/api/v1/sessions/refresh", {{"refreshToken", pair.refresh_token}});
    // An assertion, as the lines below read fields that an error body does not have.
    ASSERT_EQ(refreshed.status, 200);
    // The refresh token is not replaced, so a client can go on using the one it stored.
    EXPECT_EQ(refreshed.body["refreshToken"], pair.refresh_token);
    EXPECT_NE(refreshed.body["accessToken"], pair.access_token);
    // A differing string is not enough: the new access token has to open a route that needs
    // sign-in.
    EXPECT_EQ(harness.get("/api/v1/samples", refreshed.body["accessToken"]).status, 200);
}

TEST(HttpApi, CatalogueSearchFiltersAndPages)
{
    ServerHarness harness;
    const auto token = harness.sign_in("search@example.org").access_token;
    harness.add_tone("Kick Deep", 0.3, 50);
    harness.add_tone("Snare Tight", 0.3, 200);
    // The tempo of the two grooves comes from their names, 120 and 90, and makes them loops. The
    // kick and the snare have none and count as one-shots.
    harness.add_tone("Groove_120bpm", 1.0, 110);
    harness.add_tone("Groove 90 BPM", 1.0, 120);
    // No tempo in this name, so 174 is passed in; the bpm filters must find it just the same.
    harness.add_tone("Shuffle", 1.0, 130, 174.0);
    struct Case
    {
        std::string query;
        std::vector<std::string> names;
    };
    // Names are expected in the answer's order, where "Groove 90 BPM" precedes "Groove_120bpm"
    // because a space sorts before an underscore. With limit=2 and offset=1 the first of the five
    // is skipped and the next two remain. The range 80 to 125 takes 90 and 120, and leaves out 174
    // and the tones without a tempo.
    const std::vector<Case> cases{
        {"", {"Groove 90 BPM", "Groove_120bpm", "Kick Deep", "Shuffle", "Snare Tight"}},
        {"q=groove", {"Groove 90 BPM", "Groove_120bpm"}},
        {"q=%25", {}}, // a LIKE wildcard is taken literally
        {"kind=oneshot", {"Kick Deep", "Snare Tight"}},
        {"kind=loop&bpmMin=100", {"Groove_120bpm", "Shuffle"}},
        {"bpmMin=80&bpmMax=125", {"Groove 90 BPM", "Groove_120bpm"}},
        {"tag=test&limit=2&offset=1", {"Groove_120bpm", "Kick Deep"}},
        {"tag=%20Test&limit=2&offset=1", {"Groove_120bpm", "Kick Deep"}}, // the tags' one spelling
        {"tag=nothing", {}},
    };
    for (const auto& c : cases)
    {
        const auto answer = harness.get("/api/v1/samples?" + c.query, token);
        ASSERT_EQ(answer.status, 200) << c.query;
        std::vector<std::string> names;
        for (const auto& item : answer.body["items"])
            names.push_back(item["name"]);
        // Compares order as well as content, since paging only makes sense over a stable order.
        EXPECT_EQ(names, c.names) << c.query;
    }
    const auto paged = harness.get("/api/v1/samples?limit=2", token);
    // The total counts all matches, 5, and not the 2 on this page, so a client can work out how
    // many pages there are.
    EXPECT_EQ(paged.body["total"], 5);
    // The text matches one name only, so the first item is the sample meant.
    const auto loop = harness.get("/api/v1/samples?q=Shuffle", token).body["items"][0];
    EXPECT_EQ(loop["kind"], "loop");
    EXPECT_EQ(loop["bpm"], 174.0);
    EXPECT_NEAR(loop["durationSeconds"].get<double>(), 1.0, 1e-6);
    EXPECT_EQ(loop["tags"], nlohmann::json::array({"test"}));
    // The route for one sample must give the same object as the listing, so both have to change
    // together.
    EXPECT_EQ(harness.get("/api/v1/samples/" + std::to_string(loop["id"].get<int64_t>()), token).body, loop);
}

TEST(HttpApi, PeaksOutlineEachChannel)
{
    ServerHarness harness;
    const auto token = harness.sign_in("peaks@example.org").access_token;
    const auto sample = harness.add_tone("Tone", 1.0, 440); // 0.5 amplitude on both channels
    // With 64 points over one second, each covers about 15.6 ms, or nearly 7 cycles of 440 Hz.
    // Every point therefore holds a full swing, and its lowest and highest values come close to
    // -0.5 and 0.5.
    const auto answer = harness.get("/api/v1/samples/" + std::to_string(sample.id) + "/peaks?points=64", token);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["points"], 64);
    ASSERT_EQ(answer.body["channels"].size(), 2u);
    for (const auto& channel : answer.body["channels"])
    {
        // Checked before the values, as a channel with too few points would otherwise pass on
        // those it has.
        ASSERT_EQ(channel.size(), 64u);
        for (const auto& pair : channel)
        {
            // The first number of a pair is the lowest level in its stretch, the second the
            // highest.
            EXPECT_NEAR(pair[0].get<double>(), -0.5, 0.01);
            EXPECT_NEAR(pair[1].get<double>(), 0.5, 0.01);
        }
    }
}

TEST(HttpApi, AudioLinksAreCheckedBeforeAnyFileIsServed)
{
    // The lifetime is set here because the clock steps at the end are measured against these 60
    // seconds.
    ServerHarness harness({.url_lifetime = std::chrono::seconds(60)});
    const auto sample = harness.add_tone("Tone", 0.5, 440);
    const auto& urls = harness.server().service().audio_urls;
    // The base address is cut off again, since the client sends only the path and query to the
    // server it is connected to.
    const auto good = path_and_query(urls.signed_url("http://127.0.0.1:1", sample.audio_id));
    // Taken from the service's data folder so that the signers below share its key. With another
    // key, an expired link would be refused for its signature and its age would go untested.
    const auto key = server::load_or_create_server_key(harness.data_folder() / "server.key");
    // The signer with -5 seconds makes links that have already run out, the one with 60 makes
    // links that are still good. Each case brings the status it expects from a direct request.
    for (const auto& c : signed_link_cases(good, sample.audio_id, server::AudioUrls(key, std::chrono::seconds(-5)),
                                           server::AudioUrls(key, std::chrono::seconds(60))))
    {
        // Uses the plain client because a good link answers with audio, while harness.get hands
        // back JSON.
        const auto answer = harness.http()->Get(c.uri);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.direct) << c.name << ": " << c.uri;
        if (c.direct == 200)
        {
            EXPECT_EQ(answer->get_header_value("Content-Type"), "audio/flac");
            // A FLAC stream begins with these four bytes, so this shows that the file itself
            // arrived and not just its type.
            EXPECT_EQ(answer->body.substr(0, 4), "fLaC");
        }
        else
        {
            // A refusal must not carry the file along with its error status.
            EXPECT_EQ(answer->body.find("fLaC"), std::string::npos) << c.name;
        }
    }
    // Links count whole seconds: well inside the minute, then well past it.
    server::advance_clock(std::chrono::seconds(50));
    // This must stay behind the table, which also fetches this link and needs it unexpired.
    EXPECT_EQ(harness.http()->Get(good)->status, 200) << "still within its minute";
    server::advance_clock(std::chrono::seconds(12));
    // The clock steps add up: 50 and 12 make 62 seconds, two past the lifetime.
    EXPECT_EQ(harness.http()->Get(good)->status, 403) << "past its minute";
}

TEST(HttpApi, ServesTheWebApplicationAndNothingOutsideIt)
{
    ServerHarness harness;
    // A real file for the climbing paths below to aim at. Without one, their 404 could simply mean
    // that nothing was there.
    std::ofstream(harness.data_folder().parent_path() / "secret.txt") << "outside";
    // A page address of the application has no file of its own and gets the index page, whatever
    // its query.
    const auto index = harness.http()->Get("/connect?port=1&state=x");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<div id=app>"), std::string::npos);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const auto script = harness.http()->Get("/assets/app.js");
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // These must not fall back to the index page as /connect does: a missing script, a climb out
    // of the folder written plainly and percent-encoded, and an unknown API path.
    for (const auto* path : {"/missing.js", "/../secret.txt", "/assets/%2e%2e/%2e%2e/secret.txt", "/api/v1/unknown"})
        EXPECT_EQ(harness.http()->Get(path)->status, 404) << path;
    // The empty token shows that the health check answers without sign-in.
    EXPECT_EQ(harness.get("/healthz", "").body["status"], "ok");
}

// Request log lines hold method, path, status and time, and never a credential.
TEST(HttpApi, LogLinesCarryNoSecrets)
{
    ServerHarness harness;
    // Declared outside the captured block, which fills them, because the checks after it need the
    // secrets to search for.
    server::TokenPair pair;
    HttpAnswer refreshed;
    server::Sample sample;
    std::string url;
    const auto log = stdout_while([&] {
        pair = harness.sign_in("logged@example.org", "password in the log?");
        refreshed = harness.post("/api/v1/sessions/refresh", {{"refreshToken", pair.refresh_token}});
        sample = harness.add_tone("Tone", 0.2, 440);
        url = harness.server().service().audio_urls.signed_url("", sample.audio_id);
        harness.http()->Get(url);
        harness.server().stop(); // a request's line is written after its answer: wait for them all
    });
    EXPECT_NE(log.find("POST /api/v1/sessions 200 "), std::string::npos) << log;
    // The status follows directly after ".flac", so the query, which holds the signature, was left
    // out of the line.
    EXPECT_NE(log.find("GET /audio/" + sample.audio_id + ".flac 200 "), std::string::npos) << log;
    // From the link only the text after "sig=" is searched for, as its path is expected in the
    // log. The refreshed access token is checked too, since it was issued in a response and never
    // sent in a request.
    for (const std::string secret :
         {pair.access_token, pair.refresh_token, std::string("password in the log?"),
          refreshed.body["accessToken"].get<std::string>(), url.substr(url.find("sig=") + 4)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
// The service on the storage a parameterised test names: "sqlite" or "postgresql".
struct OnEitherStorage
{
    explicit OnEitherStorage(const std::string& storage)
    {
        if (storage == "postgresql")
            database.emplace();
    }
    std::optional<TestDatabase> database;
    ServerHarness harness{{.adjust = [this](server::Settings& settings) {
        if (database)
            settings.database = database->url();
    }}};
};

// Search text that is not UTF-8, or holds NUL or another control character, is refused
// before it reaches the database, with either storage.
class SearchText : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SearchText, TextThatIsNotPlainUtf8IsRefused)
{
    OnEitherStorage on(GetParam());
    auto& harness = on.harness;
    const auto token = harness.sign_in("search-text@example.org").access_token;
    // The accented letter gives the valid query q=caf%C3%A9 one sample to find.
    harness.add_tone("Caf\u00e9 Hit", 0.2, 440);
    struct Case
    {
        const char* query;
        int status;
    };
    // The bytes are percent-encoded, so the server sees them only after decoding. C0 AF would
    // decode to 2F, a plain slash that needs just one byte; ED A0 80 gives D800, and F4 90 80 80
    // gives 110000, one past the last code point. NUL and 01 are valid UTF-8 but are refused as
    // control characters.
    for (const auto& [query, status] : {
             Case{"q=%FF", 400},
             Case{"q=caf%C3", 400},       // cut short
             Case{"q=%C0%AF", 400},       // overlong
             Case{"q=%ED%A0%80", 400},    // a surrogate
             Case{"q=%F4%90%80%80", 400}, // past U+10FFFF
             Case{"q=caf%00", 400},
             Case{"q=caf%01", 400},
             Case{"tag=%FF", 400},
             Case{"tag=a%00b", 400},
             Case{"q=caf%C3%A9", 200},
             Case{"tag=%E2%9C%93", 200},
         })
    {
        const auto answer = harness.get(std::string("/api/v1/samples?") + query, token);
        EXPECT_EQ(answer.status, status) << query << ": " << answer.body.dump();
        // The accepted name search finds the one tone. The accepted tag belongs to no sample and
        // still answers 200, as an empty result is not an error.
        if (status == 200)
            EXPECT_EQ(answer.body["total"], std::string(query).starts_with("q=") ? 1 : 0) << query;
        else
            EXPECT_NE(answer.body.value("error", "").find("UTF-8"), std::string::npos) << answer.body.dump();
    }
}

// The parameter becomes the end of the test's name, so a value added here must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, SearchText, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
// The analysis through the API, with either storage: the listing's figures, a sample's
// whole analysis, similar sounds and the key and root note filters, and their refusals.
class AnalysisApi : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AnalysisApi, FiguresSimilarSoundsAndFiltersAnswerThroughTheApi)
{
    OnEitherStorage on(GetParam());
    auto& harness = on.harness;
    const auto token = harness.sign_in("analysis@example.org").access_token;
    // Analyses are written straight to storage, so the expected figures are chosen here and do not
    // depend on what the analyser hears in a tone.
    auto& analyses = harness.server().storage().analyses();
    // Sets the first coordinate apart from all others, so distances can be worked out by hand. The
    // four values beyond the coarse dimensions give the vector a part that the coarse ones do not
    // cover.
    const auto vector = [](float first, float rest) {
        std::vector<float> values(analysis::coarse_similarity_dimensions + 4, rest);
        values[0] = first;
        return values;
    };
    // Replaces a sample's figures and returns its id. Tempo and its source are carried over from
    // the import, so "Groove_120bpm" keeps 120 from its name and the other two have none.
    const auto with = [&](const server::Sample& sample, std::optional<analysis::MusicalKey> key,
                          std::optional<analysis::RootNote> root, std::vector<float> similarity) {
        analysis::SampleAnalysis figures;
        figures.loop = sample.bpm.has_value();
        figures.bpm = sample.bpm;
        figures.bpm_source = sample.bpm_source;
        figures.key = key;
        figures.root = root;
        // This and the other fractions used here are exact in binary, so they can be compared for
        // equality after storage and JSON.
        figures.loudness_lufs = -12.25;
        figures.onsets = {{0.0, 1.0f}, {0.25, 0.5f}};
        figures.similarity = std::move(similarity);
        // The 3 is the analysis version, which the analysis route must give back.
        analyses.store(sample.id, figures, 3);
        return sample.id;
    };
    // Key 9 with true is answered as "A minor", nine semitones above C; 0 with false, used for the
    // groove, as "C major". The root is note 57, 7.5 cents flat.
    const auto chord = with(harness.add_tone("Chord Am", 0.3, 220), analysis::MusicalKey{9, true},
                            analysis::RootNote{57, -7.5f}, vector(0, 0));
    const auto groove =
        with(harness.add_tone("Groove_120bpm", 0.5, 110), analysis::MusicalKey{0, false}, std::nullopt, vector(1, 0));
    // Seen from the chord, the groove differs by 1 in one coordinate and the bass by 3 there and 1
    // in the rest, so the groove comes first. Seen from the bass, the first coordinate differs by
    // 2 to the groove and 3 to the chord, so the groove leads again.
    const auto bass = with(harness.add_tone("Bass A", 0.3, 55), std::nullopt, analysis::RootNote{33, 0}, vector(3, 1));
    const auto plain = harness.add_tone("Plain", 0.3, 440).id; // as imported: no vector today
    const auto id_of = [](int64_t id) { return std::to_string(id); };

    // The listing: every item carries the figures, null where there are none.
    const auto item = harness.get("/api/v1/samples/" + id_of(groove), token).body;
    EXPECT_EQ(item["bpmSource"], "name");
    EXPECT_EQ(item["key"], "C major");
    EXPECT_TRUE(item["rootNote"].is_null());
    EXPECT_EQ(item["loudnessLufs"], -12.25);
    const auto chord_item = harness.get("/api/v1/samples/" + id_of(chord), token).body;
    EXPECT_TRUE(chord_item["bpmSource"].is_null());
    EXPECT_EQ(chord_item["rootNote"], 57);
    const auto plain_item = harness.get("/api/v1/samples?q=Plain", token).body["items"][0];
    EXPECT_TRUE(plain_item["key"].is_null());
    EXPECT_TRUE(plain_item["loudnessLufs"].is_number()) << plain_item.dump(); // the import's own analysis

    const auto whole = harness.get("/api/v1/samples/" + id_of(chord) + "/analysis", token);
    ASSERT_EQ(whole.status, 200) << whole.body.dump();
    // Compares the whole list, which fixes the order of the onsets and the names of their fields.
    EXPECT_EQ(whole.body["onsets"],
              nlohmann::json::parse(R"([{"time": 0.0, "strength": 1.0}, {"time": 0.25, "strength": 0.5}])"));
    EXPECT_EQ(whole.body["key"], "A minor");
    EXPECT_EQ(whole.body["rootNote"], 57);
    EXPECT_EQ(whole.body["rootCents"], -7.5);
    EXPECT_EQ(whole.body["loudnessLufs"], -12.25);
    EXPECT_EQ(whole.body["analysisVersion"], 3);
    EXPECT_TRUE(whole.body["bpm"].is_null());
    EXPECT_TRUE(whole.body["bpmSource"].is_null());
    const auto groove_analysis = harness.get("/api/v1/samples/" + id_of(groove) + "/analysis", token).body;
    EXPECT_EQ(groove_analysis["bpm"], 120.0);
    EXPECT_EQ(groove_analysis["bpmSource"], "name");
    EXPECT_TRUE(groove_analysis["rootCents"].is_null());

    struct Case
    {
        std::string path;
        int status;
        std::vector<std::string> names;
    };
    const auto samples = [](const std::string& query) { return "/api/v1/samples?" + query; };
    const auto similar = [&](int64_t id, const std::string& query) {
        return "/api/v1/samples/" + std::to_string(id) + "/similar" + query;
    };
    // A key needs its exact spelling, so "a minor" and an empty value are refused, while "C minor"
    // is valid and merely matches nothing. Filters combine: note 57 with C major finds nothing
    // though each alone has a match. A sample is not listed as similar to itself, one without a
    // vector gets an empty list, and an unknown id gets 404. For similar sounds, limit=50 is
    // accepted and 51 refused.
    const std::vector<Case> cases{
        {samples("key=A%20minor"), 200, {"Chord Am"}},
        {samples("key=C%20major"), 200, {"Groove_120bpm"}},
        {samples("key=C%20minor"), 200, {}},
        {samples("rootNote=33"), 200, {"Bass A"}},
        {samples("rootNote=57&key=A%20minor"), 200, {"Chord Am"}},
        {samples("rootNote=57&key=C%20major"), 200, {}},
        {samples("key=H%20minor"), 400, {}},
        {samples("key=a%20minor"), 400, {}},
        {samples("key="), 400, {}},
        {samples("key=A%00minor"), 400, {}},
        {samples("rootNote=128"), 400, {}},
        {samples("rootNote=-1"), 400, {}},
        {samples("rootNote=60.5"), 400, {}},
        {similar(chord, ""), 200, {"Groove_120bpm", "Bass A"}},
        {similar(chord, "?limit=1"), 200, {"Groove_120bpm"}},
        {similar(bass, "?limit=50"), 200, {"Groove_120bpm", "Chord Am"}},
        {similar(plain, ""), 200, {}},
        {similar(chord, "?limit=0"), 400, {}},
        {similar(chord, "?limit=51"), 400, {}},
        {similar(chord, "?limit=ten"), 400, {}},
        {similar(plain + 1000, ""), 404, {}},
        {"/api/v1/samples/" + id_of(plain + 1000) + "/analysis", 404, {}},
    };
    for (const auto& c : cases)
    {
        const auto answer = harness.get(c.path, token);
        ASSERT_EQ(answer.status, c.status) << c.path << ": " << answer.body.dump();
        // A refusal has no items to read, so only its error text is checked.
        if (c.status != 200)
        {
            EXPECT_TRUE(answer.body["error"].is_string()) << c.path;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& entry : answer.body["items"])
            names.push_back(entry["name"]);
        // For similar sounds the order is the ranking itself, nearest first.
        EXPECT_EQ(names, c.names) << c.path;
    }
    // Both routes are asked again without a token, using an id that exists, so the 401 can only
    // come from the missing sign-in.
    EXPECT_EQ(harness.get(similar(chord, ""), "").status, 401);
    EXPECT_EQ(harness.get("/api/v1/samples/" + id_of(chord) + "/analysis", "").status, 401);
}

INSTANTIATE_TEST_SUITE_P(, AnalysisApi, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
} // namespace vantrel::testing
