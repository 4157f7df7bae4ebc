#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::server
{
struct Account
{
    int64_t id = 0;
    std::string email;
    std::string password_hash;
};

struct Session
{
    int64_t id = 0;
    int64_t account_id = 0;
};

// How long a session lives: unused for `idle`, or at all past `lifetime`.
struct SessionLimits
{
    std::chrono::seconds idle{30 * 24 * 3600};
    std::chrono::seconds lifetime{90 * 24 * 3600};
};

enum class SampleKind
{
    oneshot,
    loop
};

struct Sample
{
    int64_t id = 0;
    std::string audio_id;
    std::string name;
    SampleKind kind = SampleKind::oneshot;
    std::optional<double> bpm;
    double duration_seconds = 0;
    int sample_rate = 0;
    int channels = 0;
    std::vector<std::string> tags;
};

// Waveform outline: for each channel, `points` (min, max) pairs, channel after channel.
struct Peaks
{
    int channels = 0;
    int points = 0;
    std::vector<float> min_max;
};

struct SampleQuery
{
    std::string text; // part of the name or of a tag; empty matches all
    std::optional<SampleKind> kind;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    std::optional<std::string> tag;
    int64_t offset = 0;
    int64_t limit = 50;
    // Matches are counted up to this many: counting every match of a broad search in a
    // large library would cost more than the search.
    int64_t count_limit = 1000;
};

struct SamplePage
{
    std::vector<Sample> items;
    int64_t total = 0;       // the matches, or count_limit when there are more
    bool total_exact = true; // false: more than total match
};

// Everything the service keeps, behind one interface: SQLite on one machine, PostgreSQL
// when several instances share it. Every write is one transaction; implementations are
// safe to call from several threads, and instances sharing one storage see one state.
class Storage
{
public:
    virtual ~Storage() = default;

    // Empty when the email is taken.
    virtual std::optional<int64_t> create_account(const std::string& email, const std::string& password_hash) = 0;
    virtual std::optional<Account> find_account(const std::string& email) = 0;
    virtual std::optional<Account> find_account(int64_t account_id) = 0;
    // Revokes every session of the account and opens the one whose refresh token hash is
    // given, all in one transaction; returns its id.
    virtual int64_t change_password(int64_t account_id, const std::string& password_hash,
                                    const std::string& new_token_hash) = 0;

    virtual int64_t create_session(int64_t account_id, const std::string& token_hash) = 0;
    // A session that lives only while its parent does. The parent's earlier child for the
    // same client is revoked, and so are the oldest beyond max_children; empty when the
    // parent is not live or is a child itself (children make no children).
    virtual std::optional<int64_t> create_child_session(int64_t parent_id, const std::string& client,
                                                        const std::string& token_hash, const SessionLimits& limits,
                                                        int max_children) = 0;
    // The live session with that token hash; marks it used now.
    virtual std::optional<Session> use_session(const std::string& token_hash, const SessionLimits& limits) = 0;
    // Whether the session is neither revoked nor expired, and for a child, whether its
    // parent is live and top-level.
    virtual bool session_live(int64_t session_id, const SessionLimits& limits) = 0;
    // Whether the session was made from another (a plug-in's pair).
    virtual bool is_child_session(int64_t session_id) = 0;
    // Revokes the session and the sessions made from it.
    virtual void revoke_session(int64_t session_id) = 0;

    // Adds a sample and its tags; empty when the audio id is in the catalogue already.
    virtual std::optional<int64_t> add_sample(const Sample& sample, const Peaks& peaks) = 0;
    virtual std::optional<Sample> find_sample(int64_t sample_id) = 0;
    virtual std::optional<Sample> find_sample_by_audio(const std::string& audio_id) = 0;
    virtual SamplePage search_samples(const SampleQuery& query) = 0;
    virtual std::optional<Peaks> sample_peaks(int64_t sample_id) = 0;
    virtual int64_t sample_count() = 0;

    // Unknown sample ids are ignored.
    virtual void record_play(int64_t account_id, int64_t sample_id, int64_t played_at_ms) = 0;
    // The known ones of audio_ids, each once, least recently played by the account first.
    virtual std::vector<std::string> order_by_last_play(int64_t account_id,
                                                        const std::vector<std::string>& audio_ids) = 0;

    // Sliding-window budgets, counted for every instance on this storage at once. Events
    // of `key` older than `window` no longer count. With fewer than `limit` in the window
    // an event is recorded when `record` is set and nothing is returned; otherwise how
    // long until the oldest leaves the window.
    virtual std::optional<std::chrono::milliseconds> count_event(const std::string& key, int limit,
                                                                 std::chrono::milliseconds window, bool record) = 0;
    virtual void record_event(const std::string& key) = 0;
    virtual void remove_latest_event(const std::string& key) = 0;
    virtual void clear_events(const std::string& key) = 0;

    // Whether the storage answers a trivial query within `limit` (what /healthz reports).
    virtual bool answers(std::chrono::milliseconds limit) = 0;
    // Cuts the calls waiting on the storage and refuses later ones at once, for a stop
    // that must not wait for a stalled database. Nothing to cut in a local file.
    virtual void abandon_calls() {}

    // Runs work while no other instance on this storage runs start-up work of its own
    // (filling an empty library), so two instances starting together do it once.
    virtual void while_alone(const std::function<void()>& work) = 0;
};

const char* kind_name(SampleKind kind);
std::optional<SampleKind> parse_kind(const std::string& name);
} // namespace vantrel::server
