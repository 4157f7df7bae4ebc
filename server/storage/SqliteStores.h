/*
 * Declares the SQLite side of the storage interfaces. Each store is built on a SqliteConnection
 * passed by reference, which must outlive it; SqliteStorage declares its connection before the
 * stores, so it is made first and destroyed last. Stores on one connection share its mutex, while
 * the static helpers take the database itself so that they can run inside work already under way.
 */
#pragma once

#include "domain/Storage.h"
#include "storage/SqliteConnection.h"

#include <functional>

namespace vantrel::server
{
// The stores of SqliteStorage, one per entity, each in its own file.

class SqliteAccounts final : public AccountStore, private SqliteStore
{
public:
    explicit SqliteAccounts(SqliteConnection& connection) : SqliteStore(connection) {}

    std::optional<int64_t> create(const std::string& email, const std::string& password_hash) override;
    std::optional<Account> find(const std::string& email) override;
    std::optional<Account> find(int64_t account_id) override;
    int64_t change_password(int64_t account_id, const std::string& password_hash,
                            const std::string& new_token_hash) override;
};

class SqliteSessions final : public SessionStore, private SqliteStore
{
public:
    explicit SqliteSessions(SqliteConnection& connection) : SqliteStore(connection) {}

    int64_t create(int64_t account_id, const std::string& token_hash) override;
    // Returns nothing and revokes nothing unless parent_id is a live top-level session.
    std::optional<int64_t> create_child(int64_t parent_id, const std::string& client, const std::string& token_hash,
                                        const SessionLimits& limits, int max_children) override;
    // Checks and extends at once: a live session gets a new last_used_at, while an unknown,
    // expired or revoked one gives nothing.
    std::optional<Session> use(const std::string& token_hash, const SessionLimits& limits) override;
    // Applies the same test as use but leaves last_used_at alone, so asking does not keep a
    // session from idling out.
    bool live(int64_t session_id, const SessionLimits& limits) override;
    // Looks only at the parent link, so a revoked or expired child still counts; an unknown id
    // gives false.
    bool is_child(int64_t session_id) override;
    void revoke(int64_t session_id) override;

    // Adds a session row within the caller's transaction (a password change's too).
    static int64_t insert(SqliteDatabase& database, int64_t account_id, const std::string& token_hash,
                          std::optional<int64_t> parent, const std::string& client);
};

class SqliteCatalogue final : public Catalogue, private SqliteStore
{
public:
    explicit SqliteCatalogue(SqliteConnection& connection) : SqliteStore(connection) {}

    std::optional<int64_t> add(const Sample& sample, const Peaks& peaks) override;
    std::optional<Sample> find(int64_t sample_id) override;
    std::optional<Sample> find_by_audio(const std::string& audio_id) override;
    SamplePage search(const SampleQuery& query) override;
    std::optional<Peaks> peaks(int64_t sample_id) override;
    int64_t count() override;

    // The samples of these ids with their tags, in the ids' order; the caller holds the mutex.
    static std::vector<Sample> read_samples(SqliteDatabase& database, const std::vector<int64_t>& ids);

private:
    std::optional<Sample> find_one(const char* where, const std::function<void(SqliteStatement&)>& bind);
    static void load_tags(SqliteDatabase& database, std::vector<Sample>& samples);
};

class SqliteAnalyses final : public AnalysisStore, private SqliteStore
{
public:
    explicit SqliteAnalyses(SqliteConnection& connection) : SqliteStore(connection) {}

    void store(int64_t sample_id, const analysis::SampleAnalysis& analysis, int version) override;
    std::optional<StoredAnalysis> find(int64_t sample_id) override;
    std::vector<Sample> similar(int64_t sample_id, int limit) override;
    std::vector<AnalysisJob> claim(int version, int count, std::chrono::milliseconds claim_lifetime) override;
    int64_t unanalysed(int version) override;
    void group_similar(int) override {} // every vector is scanned
};

class SqlitePlays final : public PlayStore, private SqliteStore
{
public:
    explicit SqlitePlays(SqliteConnection& connection) : SqliteStore(connection) {}

    void record(int64_t account_id, int64_t sample_id, int64_t played_at_ms) override;
    // The result can be shorter than audio_ids: ids without a sample are left out and repeated
    // ones come back once.
    std::vector<std::string> order_by_last_play(int64_t account_id, const std::vector<std::string>& audio_ids) override;
};

class SqliteRateEvents final : public RateEvents, private SqliteStore
{
public:
    explicit SqliteRateEvents(SqliteConnection& connection) : SqliteStore(connection) {}

    // An empty result means the key is under its limit; otherwise it is the time to wait. With
    // record set, the check and the insert share one transaction under the mutex, so two callers
    // cannot both take the last place.
    std::optional<std::chrono::milliseconds> count(const std::string& key, int limit, std::chrono::milliseconds window,
                                                   bool record) override;
    // Adds an event without looking at a limit, so a key can go past it.
    void record(const std::string& key) override;
    // Takes back the key's newest event, whoever added it; a key without events is left as it is.
    void remove_latest(const std::string& key) override;
    void clear(const std::string& key) override;

private:
    // The caller already holds the mutex and an open transaction.
    void insert(const std::string& key, int64_t now);

    // Counts inserts of all keys together and is not stored, so it starts from zero with each new
    // object.
    int64_t events_since_sweep = 0; // under the mutex
};
} // namespace vantrel::server
