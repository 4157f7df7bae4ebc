#pragma once

#include <chrono>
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
        busy
    };
    Kind kind = Kind::invalid;
    std::string message;
    std::chrono::seconds retry_after{0}; // rate_limited and busy
};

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
