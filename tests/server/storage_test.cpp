// The storage interface, one table of cases run against SQLite and against a real
// PostgreSQL server: what the service relies on must not depend on the backend.
#include "ServerHarness.h"
#include "TestPostgres.h"

#include "analysis/Similarity.h"
#include "domain/Accounts.h"
#include "domain/Clock.h"
#include "storage/Migrations.h"
#include "storage/PostgresMigrations.h"
#include "storage/PostgresStorage.h"
#include "storage/Sqlite.h"
#include "storage/SqliteStorage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace vantrel::testing
{
namespace
{
using server::SampleKind;

class StorageBackends : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (postgresql())
            database.emplace();
        else
            folder.emplace();
    }

    bool postgresql() const { return GetParam() == "postgresql"; }

    // A new instance on the same data, as another process would open it.
    std::unique_ptr<server::Storage> open() const
    {
        if (postgresql())
            return std::make_unique<server::PostgresStorage>(database->url(), 4);
        return std::make_unique<server::SqliteStorage>(folder->path / "vantrel.db");
    }

    // SQL of the test's own, past the interface (only numbers and literals in it).
    void execute(const std::string& sql) const
    {
        if (postgresql())
            database->execute(sql);
        else
            server::SqliteDatabase(folder->path / "vantrel.db").execute(sql);
    }

    std::optional<TempFolder> folder;
    std::optional<TestDatabase> database;
};

std::string backend_name(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

server::Sample sample(const std::string& audio_id, const std::string& name, SampleKind kind, std::optional<double> bpm,
                      std::vector<std::string> tags)
{
    return {0, audio_id, name, kind, bpm, 2.5, 44100, 2, std::move(tags)};
}

std::vector<std::string> names_of(const server::SamplePage& page)
{
    std::vector<std::string> names;
    for (const auto& item : page.items)
        names.push_back(item.name);
    return names;
}
} // namespace

TEST_P(StorageBackends, MigratesOnceAndKeepsItsDataOnReopening)
{
    {
        auto storage = open();
        EXPECT_TRUE(storage->accounts().create("first@example.org", "hash"));
        EXPECT_FALSE(storage->accounts().create("first@example.org", "hash")); // one account per address
    }
    auto reopened = open();
    EXPECT_EQ(reopened->accounts().find("first@example.org")->password_hash, "hash");
    EXPECT_FALSE(reopened->accounts().find("second@example.org"));
}

TEST_P(StorageBackends, RefusesADatabaseFromANewerServer)
{
    open();
    execute(postgresql() ? "UPDATE schema_version SET version = 99" : "PRAGMA user_version = 99");
    try
    {
        open();
        ADD_FAILURE() << "a newer schema was accepted";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("newer vantrel-server (schema version 99)"), std::string::npos)
            << error.what();
    }
}

// A library left by each older server, with an account, a session, a tagged sample with
// its peaks and a play in the tables as that version kept them, keeps all of it once
// today's server has migrated it.
TEST_P(StorageBackends, UpgradesALibraryWithDataFromEveryOlderSchema)
{
    const auto latest = [&] {
        if (postgresql())
        {
            TestDatabase scratch;
            pqxx::connection fresh(scratch.url());
            return server::migrate(fresh);
        }
        TempFolder scratch;
        server::SqliteDatabase fresh(scratch.path / "latest.db");
        return server::migrate(fresh);
    }();
    // PostgreSQL's first step made every table its older rows below fill; the steps up to
    // the analysis's only added indexes.
    const int newest_older = latest - 1;
    const auto audio_id = std::string(64, 'a');
    const std::vector<float> outline{-0.5f, 0.5f, -0.25f, 0.75f};
    const auto now = server::unix_ms_now();

    for (int version = 1; version <= newest_older; ++version)
    {
        SCOPED_TRACE("from schema version " + std::to_string(version));
        if (postgresql())
            database.emplace();
        else
            folder.emplace();
        std::string peaks_hex;
        for (const auto byte : std::string(reinterpret_cast<const char*>(outline.data()), outline.size() * 4))
            peaks_hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));

        std::vector<std::string> old_data{
            "INSERT INTO accounts (email, password_hash, created_at) VALUES ('old@example.org', 'old hash', 1)",
            fmt::format(
                "INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) VALUES (1, {}, {}, {})",
                postgresql() ? "'\\x0102'::bytea" : "X'0102'", now, now)};
        if (postgresql())
        {
            pqxx::connection connection(database->url());
            server::migrate(connection, version);
            old_data.push_back(fmt::format(
                "INSERT INTO samples (audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, created_at, "
                "search_text) VALUES ('{}', 'Old Loop 120', 'loop', 120, 2.5, 44100, 1, 1, 'Old Loop 120' || chr(31) "
                "|| 'vintage')",
                audio_id));
            old_data.push_back("INSERT INTO sample_tags (sample_id, tag, name) VALUES (1, 'vintage', 'Old Loop 120')");
            old_data.push_back("INSERT INTO sample_peaks (sample_id, points, peaks) VALUES (1, 2, '\\x" + peaks_hex
                               + "'::bytea)");
        }
        else
        {
            server::SqliteDatabase old(folder->path / "vantrel.db");
            server::migrate(old, version);
            if (version >= 2)
            {
                // Peaks lived in the samples table until version 4.
                const bool inline_peaks = version < 4;
                old_data.push_back(fmt::format(
                    "INSERT INTO samples (id, audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, {}"
                    "created_at) VALUES (1, '{}', 'Old Loop 120', 'loop', 120, 2.5, 44100, 1, {}1)",
                    inline_peaks ? "peak_points, peaks, " : "", audio_id,
                    inline_peaks ? "2, X'" + peaks_hex + "', " : ""));
                old_data.push_back("INSERT INTO sample_tags (sample_id, tag) VALUES (1, 'vintage')");
                if (!inline_peaks)
                    old_data.push_back("INSERT INTO sample_peaks (sample_id, points, peaks) VALUES (1, 2, X'"
                                       + peaks_hex + "')");
            }
        }
        const bool has_samples = postgresql() || version >= 2;
        if (has_samples)
            old_data.push_back("INSERT INTO plays (account_id, sample_id, played_at) VALUES (1, 1, 5)");
        for (const auto& sql : old_data)
            execute(sql);

        auto storage = open();
        ASSERT_TRUE(storage->accounts().find("old@example.org"));
        EXPECT_EQ(storage->accounts().find("old@example.org")->password_hash, "old hash");
        const server::SessionLimits limits;
        const auto session = storage->sessions().use(std::string("\x01\x02", 2), limits);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->account_id, 1);
        // What the newer steps brought works on the old rows too: a plug-in's child session.
        EXPECT_TRUE(storage->sessions().create_child(session->id, "plug-in", "child", limits, 2));

        if (has_samples)
        {
            const auto page = storage->catalogue().search({.text = "vintage"});
            ASSERT_EQ(names_of(page), std::vector<std::string>{"Old Loop 120"});
            EXPECT_EQ(page.items[0].tags, std::vector<std::string>{"vintage"});
            EXPECT_EQ(page.items[0].bpm, 120.0);
            EXPECT_EQ(names_of(storage->catalogue().search({.tag = "vintage"})),
                      std::vector<std::string>{"Old Loop 120"});
            const auto peaks = storage->catalogue().peaks(1);
            ASSERT_TRUE(peaks);
            EXPECT_EQ(peaks->points, 2);
            EXPECT_EQ(peaks->min_max, outline);
            const auto fresh =
                storage->catalogue().add(sample("new", "New Hit", SampleKind::oneshot, std::nullopt, {}), {});
            ASSERT_TRUE(fresh);
            EXPECT_EQ(storage->plays().order_by_last_play(1, {audio_id, "new"}),
                      (std::vector<std::string>{"new", audio_id}));
            // An older sample was never analysed: no figures, and it is the analysis's work.
            const auto stored = storage->analyses().find(1);
            ASSERT_TRUE(stored);
            EXPECT_FALSE(stored->version);
            EXPECT_FALSE(stored->sample.bpm_source);
            EXPECT_FALSE(stored->sample.loudness_lufs);
            EXPECT_TRUE(stored->onsets.empty());
            EXPECT_EQ(storage->analyses().unanalysed(1), 2);
            analysis::SampleAnalysis figures;
            figures.loop = true;
            figures.bpm = 120.0;
            figures.bpm_source = analysis::TempoSource::name;
            figures.key = analysis::MusicalKey{9, true};
            storage->analyses().store(1, figures, 1);
            EXPECT_EQ(names_of(storage->catalogue().search({.key = analysis::MusicalKey{9, true}})),
                      std::vector<std::string>{"Old Loop 120"});
            EXPECT_EQ(storage->analyses().unanalysed(1), 1);
        }
        EXPECT_EQ(storage->catalogue().count(), has_samples ? 2 : 0);
    }
}

// Addresses kept before they were normalised are normalised by the migration. Where two
// old rows turn out to be one address, the older account keeps it; the later one is set
// aside (its address no longer signs in, its sessions end), and the migration says so.
TEST_P(StorageBackends, MigrationNormalisesOldAddressesAndSetsCollisionsAside)
{
    // The schema before addresses were normalised.
    const int before = postgresql() ? 2 : 6;
    if (postgresql())
    {
        pqxx::connection connection(database->url());
        server::migrate(connection, before);
    }
    else
    {
        server::SqliteDatabase old(folder->path / "vantrel.db");
        server::migrate(old, before);
    }
    const auto now = server::unix_ms_now();
    for (const auto& [email, created] : std::vector<std::pair<std::string, int>>{{"Anna@Example.org", 1},
                                                                                 {"caf\u00e9@example.org", 2},
                                                                                 {"cafe\u0301@example.org", 3},
                                                                                 {"\u212aim@example.org", 4},
                                                                                 {"plain@example.org", 5}})
        execute(fmt::format("INSERT INTO accounts (email, password_hash, created_at) VALUES ('{}', 'hash {}', {})",
                            email, created, created));
    execute(fmt::format("INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) VALUES "
                        "(3, {}, {}, {})",
                        postgresql() ? "'\\x0303'::bytea" : "X'0303'", now, now));

    ::testing::internal::CaptureStderr();
    auto storage = open();
    const auto said = ::testing::internal::GetCapturedStderr();
    const server::SessionLimits limits;
    const auto id_of = [&](const std::string& email) {
        const auto account = storage->accounts().find(email);
        return account ? account->id : 0;
    };
    EXPECT_EQ(id_of("anna@example.org"), 1);
    EXPECT_EQ(id_of("caf\u00e9@example.org"), 2) << "the older of the two keeps the address";
    EXPECT_EQ(id_of("kim@example.org"), 4);
    EXPECT_EQ(id_of("plain@example.org"), 5);
    EXPECT_EQ(id_of("Anna@Example.org"), 0) << "addresses are matched exactly";
    const auto set_aside = storage->accounts().find(int64_t{3});
    ASSERT_TRUE(set_aside) << "the later account is kept";
    EXPECT_EQ(set_aside->password_hash, "hash 3");
    EXPECT_FALSE(server::Accounts::normalised_email(set_aside->email))
        << "a set-aside account's address must never match one given: " << set_aside->email;
    EXPECT_FALSE(storage->sessions().use(std::string("\x03\x03", 2), limits)) << "its sessions end";
    EXPECT_NE(said.find("account 3"), std::string::npos) << said;
    EXPECT_NE(said.find("account 2"), std::string::npos) << said;
    // One account per address from now on.
    EXPECT_FALSE(storage->accounts().create("anna@example.org", "hash"));
    EXPECT_TRUE(storage->accounts().create("anna2@example.org", "hash"));
}

TEST_P(StorageBackends, SessionsEndUnusedForThirtyDaysOrNinetyDaysAfterTheyBegan)
{
    auto storage = open();
    const auto account = *storage->accounts().create("idle@example.org", "hash");
    storage->sessions().create(account, "fresh-hash");
    const auto stale = storage->sessions().create(account, "stale-hash");
    const auto old = storage->sessions().create(account, "old-but-used-hash");
    const auto days_ago = [](int days) {
        return std::to_string(server::unix_ms_now() - int64_t{days} * 24 * 3600 * 1000);
    };
    execute("UPDATE sessions SET last_used_at = " + days_ago(31) + " WHERE id = " + std::to_string(stale));
    execute("UPDATE sessions SET created_at = " + days_ago(91) + ", last_used_at = " + days_ago(1)
            + " WHERE id = " + std::to_string(old));
    const server::SessionLimits limits;
    const auto fresh = storage->sessions().use("fresh-hash", limits);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->account_id, account);
    EXPECT_FALSE(storage->sessions().use("stale-hash", limits));
    EXPECT_FALSE(storage->sessions().use("old-but-used-hash", limits));
    EXPECT_FALSE(storage->sessions().live(old, limits));
    EXPECT_FALSE(storage->sessions().use("unknown-hash", limits));
}

TEST_P(StorageBackends, ChildSessionsEndWithTheirParentAndArePerClient)
{
    auto storage = open();
    const server::SessionLimits limits;
    const auto account = *storage->accounts().create("plugin@example.org", "hash");
    const auto parent = storage->sessions().create(account, "parent");
    const auto first = *storage->sessions().create_child(parent, "desk", "desk-1", limits, 2);
    const auto replaced = *storage->sessions().create_child(parent, "desk", "desk-2", limits, 2);
    EXPECT_FALSE(storage->sessions().live(first, limits)) << "a later pair for one client replaces the earlier";
    EXPECT_TRUE(storage->sessions().live(replaced, limits));
    const auto laptop = *storage->sessions().create_child(parent, "laptop", "laptop-1", limits, 2);
    const auto studio = *storage->sessions().create_child(parent, "studio", "studio-1", limits, 2);
    EXPECT_FALSE(storage->sessions().live(replaced, limits)) << "only the newest two children stay";
    EXPECT_TRUE(storage->sessions().live(laptop, limits));
    EXPECT_TRUE(storage->sessions().live(studio, limits));

    storage->sessions().revoke(parent);
    EXPECT_FALSE(storage->sessions().live(laptop, limits));
    EXPECT_FALSE(storage->sessions().live(studio, limits));
    EXPECT_FALSE(storage->sessions().create_child(parent, "desk", "desk-3", limits, 2));

    const auto other = storage->sessions().create(account, "other");
    const auto renewed = storage->accounts().change_password(account, "new hash", "after-change");
    EXPECT_FALSE(storage->sessions().live(other, limits));
    EXPECT_TRUE(storage->sessions().live(renewed, limits));
    EXPECT_EQ(storage->accounts().find(account)->password_hash, "new hash");
}

// A password change writes the account and its sessions, two stores, in one
// transaction: when the new session cannot be opened, the old password and the old
// sessions stay, and the storage takes the next call as usual.
TEST_P(StorageBackends, APasswordChangeThatFailsChangesNeitherTheAccountNorItsSessions)
{
    auto storage = open();
    const server::SessionLimits limits;
    const auto account = *storage->accounts().create("atomic@example.org", "old hash");
    const auto kept = storage->sessions().create(account, "kept");
    storage->sessions().create(account, "taken");
    EXPECT_ANY_THROW(storage->accounts().change_password(account, "new hash", "taken"))
        << "a refresh token hash names one session";
    EXPECT_EQ(storage->accounts().find(account)->password_hash, "old hash");
    EXPECT_TRUE(storage->sessions().live(kept, limits)) << "the sessions were revoked without the password";

    const auto renewed = storage->accounts().change_password(account, "new hash", "fresh");
    EXPECT_EQ(storage->accounts().find(account)->password_hash, "new hash");
    EXPECT_FALSE(storage->sessions().live(kept, limits));
    EXPECT_TRUE(storage->sessions().live(renewed, limits));
}

// A child lives only while its parent does, however its parent ended; a child makes no
// children, and a chain made before that rule ends with its top session as well.
TEST_P(StorageBackends, ChildSessionsLiveOnlyWhileTheirParentLives)
{
    auto storage = open();
    const server::SessionLimits limits;
    const auto days_ago = [](int days) {
        return std::to_string(server::unix_ms_now() - int64_t{days} * 24 * 3600 * 1000);
    };
    struct Ending
    {
        const char* name;
        std::function<void(server::Storage&, int64_t account, int64_t parent)> end;
    };
    const std::vector<Ending> endings{
        {"sign-out", [](server::Storage& s, int64_t, int64_t parent) { s.sessions().revoke(parent); }},
        {"password change",
         [](server::Storage& s, int64_t account, int64_t) {
             s.accounts().change_password(account, "new hash", "after");
         }},
        {"lifetime",
         [&](server::Storage&, int64_t, int64_t parent) {
             execute("UPDATE sessions SET created_at = " + days_ago(91) + " WHERE id = " + std::to_string(parent));
         }},
        {"unused",
         [&](server::Storage&, int64_t, int64_t parent) {
             execute("UPDATE sessions SET last_used_at = " + days_ago(31) + " WHERE id = " + std::to_string(parent));
         }},
    };
    int tree = 0;
    for (const auto& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        const auto suffix = std::to_string(++tree);
        const auto account = *storage->accounts().create("tree" + suffix + "@example.org", "hash");
        const auto parent = storage->sessions().create(account, "parent-" + suffix);
        const auto child = *storage->sessions().create_child(parent, "desk", "child-" + suffix, limits, 4);
        EXPECT_FALSE(storage->sessions().create_child(child, "nested", "refused-" + suffix, limits, 4))
            << "a child made a child";
        // A grandchild from before children were refused (token hash bytes 0x0a, tree).
        const auto grandchild_hash = std::string{'\x0a', static_cast<char>(tree)};
        execute(fmt::format("INSERT INTO sessions (account_id, token_hash, created_at, last_used_at, parent_id, "
                            "client) VALUES ({}, {}, {}, {}, {}, 'nested')",
                            account,
                            postgresql() ? fmt::format("'\\x0a{:02x}'::bytea", tree) : fmt::format("X'0a{:02x}'", tree),
                            server::unix_ms_now(), server::unix_ms_now(), child));
        ASSERT_TRUE(storage->sessions().live(child, limits));

        ending.end(*storage, account, parent);
        EXPECT_FALSE(storage->sessions().live(parent, limits));
        EXPECT_FALSE(storage->sessions().live(child, limits));
        EXPECT_FALSE(storage->sessions().use("child-" + suffix, limits)) << "the child still refreshed";
        EXPECT_FALSE(storage->sessions().create_child(child, "later", "later-" + suffix, limits, 4));
        EXPECT_FALSE(storage->sessions().use(grandchild_hash, limits)) << "the grandchild still refreshed";
    }
}

// Every spelling of an address that names one account shares that account's sign-in
// budget; spellings that only look alike to a database's lower() name another address,
// and text with control characters is no address at all.
TEST_P(StorageBackends, EverySpellingOfAnAddressIsOneAccountWithOneBudget)
{
    using Kind = server::Refusal::Kind;
    auto storage = open();
    const server::AccessTokens tokens(std::string(32, 'k'), std::chrono::minutes(15));
    server::Accounts accounts(*storage, tokens, {});
    const std::string password = "correct horse battery";
    const std::string local = "127.0.0.1";
    // "Kate.José", its é precomposed (U+00E9).
    const auto signed_up = accounts.sign_up("Kate.Jos\u00e9@Example.org", password, local);
    ASSERT_TRUE(signed_up);
    EXPECT_EQ(*signed_up, "kate.jos\u00e9@example.org");
    ASSERT_TRUE(accounts.sign_up("ida@example.org", password, local));

    const auto nuls = [](int count) { return std::string(static_cast<size_t>(count), '\0'); };
    enum class Is
    {
        same,    // Kate's account
        other,   // an address of no account
        refused, // not an address
    };
    struct Spelling
    {
        const char* name;
        std::string email;
        Is is;
    };
    const std::vector<Spelling> spellings{
        {"as signed up", "Kate.Jos\u00e9@Example.org", Is::same},
        {"lower case", "kate.jos\u00e9@example.org", Is::same},
        {"upper case, É too", "KATE.JOS\u00c9@EXAMPLE.ORG", Is::same},
        {"decomposed é", "kate.jose\u0301@example.org", Is::same},
        {"trailing and leading spaces", "  kate.jos\u00e9@example.org   ", Is::same},
        {"Kelvin sign for k", "\u212aate.jos\u00e9@example.org", Is::same},
        {"dotted capital I", "\u0130da@example.org", Is::other},
        {"one NUL after", "kate.jos\u00e9@example.org" + nuls(1), Is::refused},
        {"nine NULs after", "kate.jos\u00e9@example.org" + nuls(9), Is::refused},
        {"a NUL within", "kate" + nuls(1) + ".jos\u00e9@example.org", Is::refused},
        {"a control character", "kate.jos\u00e9@example.org\x01", Is::refused},
        {"a C1 control character", "kate.jos\u00e9@example.org\u0085", Is::refused},
        {"not UTF-8", "kate.jos\xe9@example.org", Is::refused},
    };
    const auto expected_while_open = [](Is is) -> std::optional<Kind> {
        if (is == Is::same)
            return std::nullopt;
        return is == Is::other ? Kind::unauthenticated : Kind::invalid;
    };
    for (const auto& spelling : spellings)
    {
        SCOPED_TRACE(spelling.name);
        const auto signed_in = accounts.sign_in(spelling.email, password, local);
        const auto expected = expected_while_open(spelling.is);
        if (!expected)
            EXPECT_TRUE(signed_in) << signed_in.refusal().message;
        else
            EXPECT_EQ(signed_in ? std::optional<Kind>() : signed_in.refusal().kind, expected);
        if (spelling.is == Is::other)
            continue;
        const auto again = accounts.sign_up(spelling.email, password, local);
        if (again)
            ADD_FAILURE() << "a second account: " << *again;
        else
            EXPECT_EQ(again.refusal().kind, spelling.is == Is::refused ? Kind::invalid : Kind::conflict);
    }

    // Five wrong guesses spend the account's budget, for every spelling of it.
    for (int guess = 0; guess < 5; ++guess)
        EXPECT_EQ(accounts.sign_in("kate.jos\u00e9@example.org", "wrong guess", local).refusal().kind,
                  Kind::unauthenticated);
    for (const auto& spelling : spellings)
    {
        SCOPED_TRACE(spelling.name + std::string(", budget spent"));
        const auto signed_in = accounts.sign_in(spelling.email, password, local);
        if (signed_in)
            ADD_FAILURE() << "signed in past the account's budget";
        else
            EXPECT_EQ(signed_in.refusal().kind,
                      spelling.is == Is::same ? Kind::rate_limited : *expected_while_open(spelling.is));
    }
}

TEST_P(StorageBackends, SearchMatchesNamesAndTagsWithFiltersInNameOrder)
{
    auto storage = open();
    for (const auto& entry : {
             sample("a1", "Deep Bass 120", SampleKind::loop, 120.0, {"bass", "dark"}),
             sample("a2", "bright pad", SampleKind::oneshot, std::nullopt, {"pad"}),
             sample("a3", "Bass Hit", SampleKind::oneshot, std::nullopt, {"bass"}),
             sample("a4", "Drum Loop 90", SampleKind::loop, 90.0, {"drums", "100%"}),
             sample("a5", "Zither_1", SampleKind::oneshot, std::nullopt, {"strings"}),
             sample("a6", "Groove 128", SampleKind::loop, 128.0, {"deep house"}),
         })
        ASSERT_TRUE(storage->catalogue().add(entry, {}));

    struct Case
    {
        server::SampleQuery query;
        std::vector<std::string> names;
        int64_t total;
        bool exact = true;
    };
    const std::vector<Case> cases = {
        // Bytewise order: capitals first.
        {{}, {"Bass Hit", "Deep Bass 120", "Drum Loop 90", "Groove 128", "Zither_1", "bright pad"}, 6},
        {{.text = "bass"}, {"Bass Hit", "Deep Bass 120"}, 2},
        {{.text = "EEP"}, {"Deep Bass 120", "Groove 128"}, 2}, // the tag "deep house"
        {{.text = "deep bass"}, {"Deep Bass 120"}, 1},
        {{.text = "bass deep"}, {}, 0},       // both words, not the text
        {{.text = "%"}, {"Drum Loop 90"}, 1}, // wildcards are taken literally
        {{.text = "_"}, {"Zither_1"}, 1},
        {{.text = "a_"}, {}, 0},
        {{.kind = SampleKind::loop}, {"Deep Bass 120", "Drum Loop 90", "Groove 128"}, 3},
        {{.bpm_min = 100.0, .bpm_max = 125.0}, {"Deep Bass 120"}, 1},
        {{.bpm_min = 90.0}, {"Deep Bass 120", "Drum Loop 90", "Groove 128"}, 3},
        {{.tag = "bass"}, {"Bass Hit", "Deep Bass 120"}, 2},
        {{.tag = "Bass"}, {}, 0}, // a tag filter is exact
        {{.kind = SampleKind::loop, .tag = "bass"}, {"Deep Bass 120"}, 1},
        {{.text = "bass", .kind = SampleKind::oneshot}, {"Bass Hit"}, 1},
        {{.offset = 2, .limit = 2}, {"Drum Loop 90", "Groove 128"}, 6},
        {{.text = "'; DROP TABLE samples; --"}, {}, 0},
        {{.text = "dark\x1f"}, {}, 0}, // never across a name and a tag
        {{.text = "20\x1f"
                  "bass"},
         {},
         0},
        // Counting stops past the limit; the page is whole all the same.
        {{.count_limit = 2},
         {"Bass Hit", "Deep Bass 120", "Drum Loop 90", "Groove 128", "Zither_1", "bright pad"},
         2,
         false},
        {{.kind = SampleKind::loop, .limit = 1, .count_limit = 3}, {"Deep Bass 120"}, 3},
        {{.text = "a", .offset = 1, .limit = 2, .count_limit = 1}, {"Deep Bass 120", "bright pad"}, 1, false},
    };
    for (const auto& [query, names, total, exact] : cases)
    {
        const auto page = storage->catalogue().search(query);
        EXPECT_EQ(names_of(page), names) << "text \"" << query.text << "\"";
        EXPECT_EQ(page.total, total) << "text \"" << query.text << "\"";
        EXPECT_EQ(page.total_exact, exact) << "text \"" << query.text << "\"";
    }
    EXPECT_EQ(storage->catalogue().count(), 6);
}

// Enough matches that counting stops early, however the backend finds them: PostgreSQL
// first looks among every sixteenth sample, which here holds two or three of each.
TEST_P(StorageBackends, BroadSearchesCountToTheLimitAndPageInNameOrder)
{
    auto storage = open();
    for (int i = 1; i <= 48; ++i)
    {
        const bool kick = i <= 40;
        const bool loop = i % 2 == 0;
        const auto name = fmt::format("{} Drum {:02}", kick ? "Kick" : "Snare", kick ? i : i - 40);
        ASSERT_TRUE(
            storage->catalogue().add(sample(std::to_string(i), name, loop ? SampleKind::loop : SampleKind::oneshot,
                                            loop ? std::optional(120.0) : std::nullopt, {"drums"}),
                                     {}));
    }

    struct Case
    {
        server::SampleQuery query;
        std::vector<std::string> names;
        int64_t total;
        bool exact;
    };
    const std::vector<Case> cases = {
        {{.text = "kick", .limit = 3, .count_limit = 1}, {"Kick Drum 01", "Kick Drum 02", "Kick Drum 03"}, 1, false},
        {{.text = "kick", .limit = 2, .count_limit = 39}, {"Kick Drum 01", "Kick Drum 02"}, 39, false},
        {{.text = "kick", .offset = 38, .count_limit = 40}, {"Kick Drum 39", "Kick Drum 40"}, 40, true},
        {{.text = "KICK DRUM", .offset = 39, .count_limit = 1}, {"Kick Drum 40"}, 1, false},
        {{.text = "drum kick", .count_limit = 1}, {}, 0, true},
        {{.text = "drum", .offset = 46, .count_limit = 100}, {"Snare Drum 07", "Snare Drum 08"}, 48, true},
        {{.text = "rum", .kind = SampleKind::loop, .bpm_min = 100.0, .limit = 2, .count_limit = 1},
         {"Kick Drum 02", "Kick Drum 04"},
         1,
         false},
        {{.text = "snare", .kind = SampleKind::loop, .count_limit = 1},
         {"Snare Drum 02", "Snare Drum 04", "Snare Drum 06", "Snare Drum 08"},
         1,
         false},
        {{.tag = "drums", .limit = 1, .count_limit = 47}, {"Kick Drum 01"}, 47, false},
    };
    for (const auto& [query, names, total, exact] : cases)
    {
        const auto page = storage->catalogue().search(query);
        EXPECT_EQ(names_of(page), names) << "text \"" << query.text << "\"";
        EXPECT_EQ(page.total, total) << "text \"" << query.text << "\"";
        EXPECT_EQ(page.total_exact, exact) << "text \"" << query.text << "\"";
    }
}

TEST_P(StorageBackends, SamplesKeepTheirTagsPeaksAndAudioIdOnce)
{
    auto storage = open();
    const server::Peaks peaks{2, 3, {-0.5f, 0.5f, -1.0f, 1.0f, 0.0f, 0.25f, -0.125f, 0.125f, -1e-7f, 3e-8f, 0, 0}};
    const auto id = storage->catalogue().add(sample("same", "First", SampleKind::loop, 97.5, {"zeta", "alpha"}), peaks);
    ASSERT_TRUE(id);
    EXPECT_FALSE(storage->catalogue().add(sample("same", "Second", SampleKind::oneshot, std::nullopt, {}), peaks));

    const auto found = storage->catalogue().find_by_audio("same");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, *id);
    EXPECT_EQ(found->name, "First");
    EXPECT_EQ(found->kind, SampleKind::loop);
    EXPECT_EQ(found->bpm, 97.5);
    EXPECT_EQ(found->tags, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(storage->catalogue().find(*id)->audio_id, "same");
    const auto stored = storage->catalogue().peaks(*id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->channels, 2);
    EXPECT_EQ(stored->points, 3);
    EXPECT_EQ(stored->min_max, peaks.min_max);

    EXPECT_FALSE(storage->catalogue().find(*id + 1000));
    EXPECT_FALSE(storage->catalogue().find_by_audio("other"));
    EXPECT_FALSE(storage->catalogue().peaks(*id + 1000));
}

TEST_P(StorageBackends, PlaysOrderTheCachedSamplesLeastRecentFirst)
{
    auto storage = open();
    const auto me = *storage->accounts().create("me@example.org", "hash");
    const auto other = *storage->accounts().create("other@example.org", "hash");
    std::map<std::string, int64_t> ids;
    for (const auto* name : {"a", "b", "c", "d"})
        ids[name] = *storage->catalogue().add(sample(name, name, SampleKind::oneshot, std::nullopt, {}), {});
    storage->plays().record(me, ids["a"], 3000);
    storage->plays().record(me, ids["b"], 1000);
    storage->plays().record(me, ids["c"], 2000);
    storage->plays().record(me, ids["b"], 4000);        // b's latest play counts
    storage->plays().record(other, ids["c"], 9000);     // someone else's plays do not
    storage->plays().record(me, ids["d"] + 1000, 5000); // an unknown sample is ignored

    // Never played first, then by the latest play; unknown ids left out, repeats once.
    EXPECT_EQ(storage->plays().order_by_last_play(me, {"b", "unknown", "a", "d", "c", "a"}),
              (std::vector<std::string>{"d", "c", "a", "b"}));
    EXPECT_EQ(storage->plays().order_by_last_play(me, {}), std::vector<std::string>{});
}

// Every instance counts against one budget: guesses spread over instances gain nothing.
TEST_P(StorageBackends, RateBudgetsHoldAcrossInstancesUnderConcurrency)
{
    auto first = open();
    auto second = open();
    const std::chrono::milliseconds window(60000);
    std::atomic<int> passed{0};
    std::vector<std::jthread> guessers;
    for (int i = 0; i < 12; ++i)
        guessers.emplace_back([&, i] {
            auto& storage = i % 2 ? *first : *second;
            if (!storage.rate_events().count("sign-in x", 5, window, true))
                ++passed;
        });
    guessers.clear();
    EXPECT_EQ(passed.load(), 5);

    const auto wait = first->rate_events().count("sign-in x", 5, window, false);
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, std::chrono::milliseconds(55000));
    EXPECT_LE(*wait, window);
    EXPECT_FALSE(second->rate_events().count("sign-in y", 5, window, false)) << "keys have budgets of their own";

    second->rate_events().remove_latest("sign-in x");
    EXPECT_FALSE(first->rate_events().count("sign-in x", 5, window, true));
    EXPECT_TRUE(first->rate_events().count("sign-in x", 5, window, true));
    first->rate_events().clear("sign-in x");
    EXPECT_FALSE(second->rate_events().count("sign-in x", 5, window, false));

    // Recording past the limit is counted too, and events leave with their window.
    for (int i = 0; i < 3; ++i)
        second->rate_events().record("sign-in z");
    EXPECT_TRUE(first->rate_events().count("sign-in z", 2, std::chrono::milliseconds(400), false));
    server::advance_clock(std::chrono::milliseconds(500));
    EXPECT_FALSE(first->rate_events().count("sign-in z", 2, std::chrono::milliseconds(400), false));
}

TEST_P(StorageBackends, StartUpWorkRunsAloneAcrossInstances)
{
    auto first = open();
    auto second = open();
    std::atomic<int> inside{0}, most{0}, runs{0};
    std::vector<std::jthread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&, i] {
            (i % 2 ? *first : *second).while_alone([&] {
                // Raised atomically, so no overlap can go unseen.
                const int now = ++inside;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
                {}
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --inside;
                ++runs;
            });
        });
    starters.clear();
    EXPECT_EQ(runs.load(), 4);
    EXPECT_EQ(most.load(), 1);
}

namespace
{
analysis::SampleAnalysis figures_of(std::optional<analysis::MusicalKey> key, std::optional<analysis::RootNote> root,
                                    std::vector<float> similarity = {})
{
    analysis::SampleAnalysis figures;
    figures.key = key;
    figures.root = root;
    figures.loudness_lufs = -14.5;
    figures.similarity = std::move(similarity);
    return figures;
}
} // namespace

// What an analysis says is kept whole, a later one replaces it, and the search filters
// on key and root note.
TEST_P(StorageBackends, AnalysesAreKeptWholeAndSearchedByKeyAndRootNote)
{
    auto storage = open();
    std::vector<int64_t> ids;
    for (const auto& name : {"Am Chord", "Bass A1", "C Pad", "Cm Stab", "Noise"})
        ids.push_back(*storage->catalogue().add(sample(name, name, SampleKind::oneshot, std::nullopt, {"t"}), {}));

    auto loop = figures_of(analysis::MusicalKey{9, true}, std::nullopt, {0.5f, -1.25f, 3e-7f});
    loop.loop = true;
    loop.bpm = 92.5;
    loop.bpm_source = analysis::TempoSource::estimated;
    loop.onsets = {{0.0, 1.0f}, {0.3255, 0.5f}, {1.5, 0.0f}};
    storage->analyses().store(ids[0], loop, 7);
    storage->analyses().store(ids[1], figures_of(std::nullopt, analysis::RootNote{33, -12.5f}), 7);
    storage->analyses().store(ids[2], figures_of(analysis::MusicalKey{0, false}, analysis::RootNote{60, 3}), 7);
    storage->analyses().store(ids[3], figures_of(analysis::MusicalKey{0, true}, analysis::RootNote{60, 0}), 7);
    storage->analyses().store(ids[4], analysis::SampleAnalysis{}, 7); // silence: no figures at all
    storage->analyses().store(ids[4] + 1000, loop, 7);                // no such sample: nothing happens

    const auto stored = storage->analyses().find(ids[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, 7);
    EXPECT_EQ(stored->sample.kind, SampleKind::loop);
    EXPECT_EQ(stored->sample.bpm, 92.5);
    EXPECT_EQ(stored->sample.bpm_source, analysis::TempoSource::estimated);
    ASSERT_TRUE(stored->sample.key);
    EXPECT_EQ(analysis::key_name(*stored->sample.key), "A minor");
    EXPECT_FALSE(stored->sample.root);
    EXPECT_EQ(stored->sample.loudness_lufs, -14.5);
    EXPECT_EQ(stored->sample.tags, std::vector<std::string>{"t"});
    ASSERT_EQ(stored->onsets.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(stored->onsets[1].time), 0.3255f);
    EXPECT_EQ(stored->onsets[1].strength, 0.5f);
    EXPECT_EQ(stored->similarity, (std::vector<float>{0.5f, -1.25f, 3e-7f}));
    const auto bass = storage->catalogue().find(ids[1]);
    ASSERT_TRUE(bass && bass->root);
    EXPECT_EQ(bass->root->midi_note, 33);
    EXPECT_EQ(bass->root->cents, -12.5f);
    EXPECT_EQ(bass->kind, SampleKind::oneshot);
    const auto silence = storage->analyses().find(ids[4]);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->version, 7);
    EXPECT_FALSE(silence->sample.loudness_lufs);
    EXPECT_TRUE(silence->onsets.empty());
    EXPECT_TRUE(silence->similarity.empty());
    EXPECT_FALSE(storage->analyses().find(ids[4] + 1000));

    struct Case
    {
        server::SampleQuery query;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{.key = analysis::MusicalKey{9, true}}, {"Am Chord"}},
        {{.key = analysis::MusicalKey{0, false}}, {"C Pad"}},
        {{.key = analysis::MusicalKey{0, true}}, {"Cm Stab"}},
        {{.key = analysis::MusicalKey{9, false}}, {}},
        {{.root_note = 60}, {"C Pad", "Cm Stab"}},
        {{.root_note = 33}, {"Bass A1"}},
        {{.root_note = 34}, {}},
        {{.key = analysis::MusicalKey{0, true}, .root_note = 60}, {"Cm Stab"}},
        {{.text = "pad", .root_note = 60}, {"C Pad"}},
        {{.tag = "t", .key = analysis::MusicalKey{0, false}}, {"C Pad"}},
        {{.kind = SampleKind::loop, .key = analysis::MusicalKey{9, true}}, {"Am Chord"}},
    };
    for (const auto& [query, names] : cases)
        EXPECT_EQ(names_of(storage->catalogue().search(query)), names)
            << (query.key ? analysis::key_name(*query.key) : "no key") << ", root " << query.root_note.value_or(-1);

    // A later analysis replaces the earlier one.
    storage->analyses().store(ids[0], figures_of(std::nullopt, analysis::RootNote{57, 0}), 8);
    const auto again = storage->analyses().find(ids[0]);
    EXPECT_EQ(again->version, 8);
    EXPECT_EQ(again->sample.kind, SampleKind::oneshot);
    EXPECT_FALSE(again->sample.bpm);
    EXPECT_FALSE(again->sample.key);
    EXPECT_TRUE(again->onsets.empty());
    EXPECT_TRUE(again->similarity.empty());
    EXPECT_TRUE(names_of(storage->catalogue().search({.key = analysis::MusicalKey{9, true}})).empty());
}

// Nearest by the whole vector, though the first entries alone (what PostgreSQL's index
// prunes on) would rank them otherwise; never the sample itself, nor a vector of another
// length, and nothing for a sample without a vector.
TEST_P(StorageBackends, SimilarSamplesAreNearestByTheWholeVectorFirst)
{
    auto storage = open();
    const auto dimensions = static_cast<size_t>(analysis::coarse_similarity_dimensions) + 4;
    const auto vector = [&](float head, float tail) {
        std::vector<float> values(dimensions, tail);
        std::fill_n(values.begin(), analysis::coarse_similarity_dimensions, head);
        return values;
    };
    struct Entry
    {
        const char* name;
        std::vector<float> similarity;
    };
    const std::vector<Entry> entries = {
        {"Query", vector(0, 0)},
        {"Near Head Far Tail", vector(0, 5)}, // nearest by the head alone, far in all
        {"Near", vector(0.5f, 0)},            // nearest in all
        {"Middle", vector(1, 0.5f)},
        {"Far", vector(2, 2)},
        {"Short", std::vector<float>(analysis::coarse_similarity_dimensions, 0)}, // another length
        {"Without", {}},
    };
    std::map<std::string, int64_t> ids;
    for (const auto& [name, similarity] : entries)
    {
        ids[name] = *storage->catalogue().add(sample(name, name, SampleKind::oneshot, std::nullopt, {}), {});
        storage->analyses().store(ids[name], figures_of(std::nullopt, std::nullopt, similarity), 1);
    }
    const auto unanalysed = *storage->catalogue().add(sample("new", "New", SampleKind::oneshot, std::nullopt, {}), {});

    struct Case
    {
        std::string of;
        int limit;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"Query", 1, {"Near"}},
        {"Query", 3, {"Near", "Middle", "Far"}},
        {"Query", 10, {"Near", "Middle", "Far", "Near Head Far Tail"}},
        {"Far", 2, {"Middle", "Near"}},
        {"Short", 5, {}}, // no other vector of its length
        {"Without", 5, {}},
    };
    for (const auto& [of, limit, names] : cases)
    {
        std::vector<std::string> found;
        for (const auto& item : storage->analyses().similar(ids.at(of), limit))
            found.push_back(item.name);
        EXPECT_EQ(found, names) << of << ", limit " << limit;
    }
    EXPECT_TRUE(storage->analyses().similar(unanalysed, 5).empty());
    EXPECT_TRUE(storage->analyses().similar(unanalysed + 1000, 5).empty());
}

// The nearest by the whole vector is found however many others are nearer in the first
// entries alone: no index of the first entries decides what is ranked.
TEST_P(StorageBackends, SimilarSamplesAreFoundPastManyNearerInTheirFirstEntries)
{
    auto storage = open();
    const auto vector = [](float head, float tail) {
        std::vector<float> values(analysis::similarity_dimensions, tail);
        std::fill_n(values.begin(), analysis::coarse_similarity_dimensions, head);
        return values;
    };
    const auto add = [&](const std::string& name, const std::vector<float>& similarity) {
        const auto id = *storage->catalogue().add(sample(name, name, SampleKind::oneshot, std::nullopt, {}), {});
        storage->analyses().store(id, figures_of(std::nullopt, std::nullopt, similarity), 1);
        return id;
    };
    const auto query = add("Query", vector(0, 0));
    for (int i = 0; i < 300; ++i)
        add(fmt::format("Near Head {:03}", i), vector(0.01f * static_cast<float>(i % 10), 1)); // all of them far
    add("Nearest", vector(0.5f, 0));
    const auto nearest = [&] {
        std::vector<std::string> found;
        for (const auto& item : storage->analyses().similar(query, 1))
            found.push_back(item.name);
        return found;
    };
    EXPECT_EQ(nearest(), std::vector<std::string>{"Nearest"});
    // Grouped as `analyse` groups a library, in groups of about 30; a vector stored later
    // joins a group and is found there.
    storage->analyses().group_similar(30);
    EXPECT_EQ(nearest(), std::vector<std::string>{"Nearest"});
    add("Later", vector(0.25f, 0));
    EXPECT_EQ(nearest(), std::vector<std::string>{"Later"});
}

// Workers on one database (two instances here) never claim one sample at once; a claim
// not finished within its lifetime is taken again, and a stored analysis is never redone.
TEST_P(StorageBackends, AnalysisClaimsShareTheWorkAndExpire)
{
    auto first = open();
    auto second = open();
    for (int i = 0; i < 6; ++i)
        first->catalogue().add(sample(std::to_string(i), fmt::format("S{}", i), SampleKind::oneshot, std::nullopt, {}),
                               {});
    constexpr std::chrono::minutes lifetime{10};
    EXPECT_EQ(first->analyses().unanalysed(1), 6);

    std::vector<server::AnalysisJob> a, b;
    std::thread other([&] { b = second->analyses().claim(1, 3, lifetime); });
    a = first->analyses().claim(1, 3, lifetime);
    other.join();
    std::set<int64_t> claimed;
    for (const auto& job : a)
        claimed.insert(job.sample_id);
    for (const auto& job : b)
        claimed.insert(job.sample_id);
    EXPECT_EQ(claimed.size(), 6u) << "a sample was claimed twice";
    EXPECT_TRUE(first->analyses().claim(1, 3, lifetime).empty()); // all claimed

    // The first worker finishes its claims; the second stops without a word.
    for (const auto& job : a)
        first->analyses().store(job.sample_id, analysis::SampleAnalysis{}, 1);
    EXPECT_EQ(first->analyses().unanalysed(1), 3);
    server::advance_clock(lifetime - std::chrono::seconds(1));
    EXPECT_TRUE(first->analyses().claim(1, 10, lifetime).empty()); // not expired yet
    server::advance_clock(std::chrono::seconds(2));
    const auto retaken = first->analyses().claim(1, 10, lifetime);
    ASSERT_EQ(retaken.size(), b.size());
    for (size_t i = 0; i < b.size(); ++i)
    {
        EXPECT_EQ(retaken[i].sample_id, b[i].sample_id);
        EXPECT_EQ(retaken[i].name, b[i].name);
    }
    for (const auto& job : retaken)
        first->analyses().store(job.sample_id, analysis::SampleAnalysis{}, 1);
    EXPECT_EQ(first->analyses().unanalysed(1), 0);
    server::advance_clock(lifetime * 2);
    EXPECT_TRUE(first->analyses().claim(1, 10, lifetime).empty());
    // A newer analysis makes every sample work again.
    EXPECT_EQ(second->analyses().unanalysed(2), 6);
    EXPECT_EQ(second->analyses().claim(2, 10, lifetime).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(, StorageBackends, ::testing::Values("sqlite", "postgresql"), backend_name);

TEST(PostgresStorage, AnUnreachableDatabaseIsAClearErrorNamingNoPassword)
{
    try
    {
        server::PostgresStorage storage(unreachable_postgres_url(), 2);
        ADD_FAILURE() << "opened a database on a closed port";
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        EXPECT_NE(message.find("cannot reach the database at postgresql://vantrel:***@127.0.0.1:1/vantrel"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("secret-password"), std::string::npos) << message;
    }
    EXPECT_THROW(server::PostgresStorage("mysql://127.0.0.1/vantrel", 2), std::invalid_argument);
}

// A library analysed while similar sounds came from a GiST index of the vectors' first
// entries (schema version 4) finds them once migrated, before and after it is grouped.
TEST(PostgresStorage, SimilarSoundsOfALibraryAnalysedBeforeTheGroupsAreFoundAfterTheUpgrade)
{
    TestDatabase database;
    {
        pqxx::connection old(database.url());
        server::migrate(old, 4);
    }
    for (const auto& [id, value] : std::vector<std::pair<int, const char*>>{{1, "0"}, {2, "1"}, {3, "0.1"}})
    {
        database.execute(fmt::format("INSERT INTO samples (id, audio_id, name, kind, duration_seconds, sample_rate, "
                                     "channels, created_at, search_text) VALUES ({0}, '{0}', 'Old {0}', 'oneshot', "
                                     "1, 44100, 1, 1, 'Old {0}')",
                                     id));
        database.execute(fmt::format("INSERT INTO sample_analysis (sample_id, onsets, similarity, coarse) SELECT {}, "
                                     "'', v, cube((v[1:8])::float8[]) "
                                     "FROM (SELECT array_fill({}::real, ARRAY[{}]) AS v) a",
                                     id, value, analysis::similarity_dimensions));
    }
    server::PostgresStorage storage(database.url(), 2);
    const auto similar = [&] {
        std::vector<std::string> names;
        for (const auto& item : storage.analyses().similar(1, 5))
            names.push_back(item.name);
        return names;
    };
    EXPECT_EQ(similar(), (std::vector<std::string>{"Old 3", "Old 2"}));
    storage.analyses().group_similar(1);
    EXPECT_EQ(similar(), (std::vector<std::string>{"Old 3", "Old 2"}));
    // Three groups of one, every vector in one of them.
    pqxx::connection connection(database.url());
    pqxx::nontransaction read(connection);
    EXPECT_EQ(read.exec1("SELECT COUNT(*) FROM similarity_groups")[0].as<int>(), 3);
    EXPECT_EQ(read.exec1("SELECT COUNT(DISTINCT similarity_group) FROM sample_analysis")[0].as<int>(), 3);
}

// A restarted database (every connection cut) costs no call that comes after it.
TEST(PostgresStorage, CutConnectionsAreMadeAgainWithoutFailingACall)
{
    TestDatabase database;
    server::PostgresStorage storage(database.url(), 3);
    const auto account = *storage.accounts().create("cut@example.org", "hash");
    std::vector<std::jthread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&] { storage.accounts().find(account); });
    busy.clear(); // three connections in the pool now
    for (int round = 0; round < 3; ++round)
    {
        database.drop_connections();
        EXPECT_EQ(storage.accounts().find(account)->email, "cut@example.org");
        EXPECT_TRUE(storage.accounts().create("cut" + std::to_string(round) + "@example.org", "hash"));
    }
}
} // namespace vantrel::testing
