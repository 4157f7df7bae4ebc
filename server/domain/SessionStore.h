#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::server
{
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

// Sessions, known by the hash of their refresh token; a plug-in's pair is a child of the
// page's session.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    virtual int64_t create(int64_t account_id, const std::string& token_hash) = 0;
    // A session that lives only while its parent does. The parent's earlier child for the
    // same client is revoked, and so are the oldest beyond max_children; empty when the
    // parent is not live or is a child itself (children make no children).
    virtual std::optional<int64_t> create_child(int64_t parent_id, const std::string& client,
                                                const std::string& token_hash, const SessionLimits& limits,
                                                int max_children) = 0;
    // The live session with that token hash; marks it used now.
    virtual std::optional<Session> use(const std::string& token_hash, const SessionLimits& limits) = 0;
    // Whether the session is neither revoked nor expired, and for a child, whether its
    // parent is live and top-level.
    virtual bool live(int64_t session_id, const SessionLimits& limits) = 0;
    // Whether the session was made from another (a plug-in's pair).
    virtual bool is_child(int64_t session_id) = 0;
    // Revokes the session and the sessions made from it.
    virtual void revoke(int64_t session_id) = 0;
};
} // namespace vantrel::server
