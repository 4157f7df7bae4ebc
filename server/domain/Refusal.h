#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vantrel::server
{
// Why the service turns a request down, whatever the transport; each transport maps the
// kind once (HTTP status, gRPC code).
struct Refusal
{
    enum class Kind
    {
        invalid,
        unauthenticated,
        forbidden,
        not_found,
        conflict,
        rate_limited,
        busy,
        // What a request's form earns before any route decides; only HTTP meets these.
        wrong_host,
        unsupported_type,
        body_too_large,
        header_too_large,
        range_not_satisfiable,
        internal
    };
    Kind kind = Kind::invalid;
    std::string message;
    std::chrono::seconds retry_after{0}; // rate_limited and busy
};

// Thrown by a storage that cannot take a call now (every database connection in use for
// longer than it waits): the caller may try again soon, and each transport answers it as
// busy rather than as a fault.
class StorageBusy : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a transport answers for StorageBusy.
inline Refusal busy_storage_refusal()
{
    return {Refusal::Kind::busy, "the service is busy, try again shortly", std::chrono::seconds(1)};
}

// A result or the refusal that stands in its place.
template <typename T>
class Outcome
{
public:
    Outcome(T value) : state(std::move(value)) {}
    Outcome(Refusal refusal) : state(std::move(refusal)) {}

    explicit operator bool() const { return std::holds_alternative<T>(state); }
    T& operator*() { return std::get<T>(state); }
    const T& operator*() const { return std::get<T>(state); }
    const T* operator->() const { return &std::get<T>(state); }
    const Refusal& refusal() const { return std::get<Refusal>(state); }

private:
    std::variant<T, Refusal> state;
};
} // namespace vantrel::server
