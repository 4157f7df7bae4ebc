/*
 * Answers the gRPC calls that renew tokens, hand out signed audio links, record plays and order
 * audio ids by last play. A method runs its work inside guarded, asks caller for the session where
 * it needs one, calls the shared context and turns a refusal into a status through status_of. The
 * services hold nothing but a reference to the context, which must outlive them. gRPC may run
 * their methods on several threads at once, so what they reach through it has to bear concurrent
 * use.
 */
#include "api/GrpcServices.h"

#include "AudioService.grpc.pb.h"
#include "AuthService.grpc.pb.h"
#include "UserService.grpc.pb.h"

#include <fmt/format.h>

#include <cstdio>

namespace vantrel::server
{
namespace
{
namespace mv = org::mivo::vantrel;

// The one map from the domain's refusals to gRPC.
grpc::Status status_of(const Refusal& refusal)
{
    const auto code = [&] {
        // There is no default, so that a compiler can warn when a new kind lacks a case; the
        // return below the switch covers a value outside the enum.
        switch (refusal.kind)
        {
            case Refusal::Kind::invalid: return grpc::StatusCode::INVALID_ARGUMENT;
            case Refusal::Kind::unauthenticated: return grpc::StatusCode::UNAUTHENTICATED;
            case Refusal::Kind::forbidden: return grpc::StatusCode::PERMISSION_DENIED;
            case Refusal::Kind::not_found: return grpc::StatusCode::NOT_FOUND;
            case Refusal::Kind::conflict: return grpc::StatusCode::ALREADY_EXISTS;
            case Refusal::Kind::rate_limited: return grpc::StatusCode::RESOURCE_EXHAUSTED;
            case Refusal::Kind::busy: return grpc::StatusCode::UNAVAILABLE;
            case Refusal::Kind::wrong_host:
            case Refusal::Kind::unsupported_type: return grpc::StatusCode::INVALID_ARGUMENT;
            case Refusal::Kind::body_too_large:
            case Refusal::Kind::header_too_large: return grpc::StatusCode::RESOURCE_EXHAUSTED;
            case Refusal::Kind::range_not_satisfiable: return grpc::StatusCode::OUT_OF_RANGE;
            case Refusal::Kind::internal: return grpc::StatusCode::INTERNAL;
        }
        return grpc::StatusCode::INTERNAL;
    }();
    return {code, refusal.message};
}

// The caller of a live session, from its "authorization" metadata.
Outcome<AccessClaims> caller(const grpc::ServerContext* call, const ServiceContext& context)
{
    const auto& metadata = call->client_metadata();
    const auto found = metadata.find("authorization");
    // The metadata value is not NUL-terminated, so the view is built from its pointer and size. A
    // missing entry becomes an empty view and goes to authenticate too, which leaves the refusal
    // to one place.
    const auto value =
        found == metadata.end() ? std::string_view() : std::string_view(found->second.data(), found->second.size());
    return context.accounts.authenticate(value);
}

// Runs a handler, turning an unexpected exception into INTERNAL without its details.
template <typename Work>
grpc::Status guarded(const char* method, Work&& work)
{
    // Handlers are tried in order, so StorageBusy has to stand before the general one to give the
    // client the busy refusal instead of INTERNAL. Either way the text of the exception goes only
    // to stderr.
    try
    {
        return work();
    }
    catch (const StorageBusy& busy)
    {
        std::fprintf(stderr, "%s: %s\n", method, busy.what());
        return status_of(busy_storage_refusal());
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s failed: %s\n", method, error.what());
        return {grpc::StatusCode::INTERNAL, "internal error"};
    }
}

class Auth final : public mv::AuthService::Service
{
public:
    explicit Auth(ServiceContext& c) : context(c) {}
    grpc::Status refresh(grpc::ServerContext*, const mv::RefreshTokensRequest* request, mv::Tokens* response) override
    {
        return guarded("refresh", [&]() -> grpc::Status {
            // No call to caller here, unlike the other methods: the refresh token in the request
            // is itself the credential.
            const auto pair = context.accounts.refresh(request->refresh_token());
            if (!pair)
                return status_of(pair.refusal());
            // Reached only after a successful refresh, so refused ones are not counted.
            ++context.refreshes;
            response->set_access_token(pair->access_token);
            response->set_refresh_token(pair->refresh_token);
            return grpc::Status::OK;
        });
    }
    ServiceContext& context;
};

class Audio final : public mv::AudioService::Service
{
public:
    explicit Audio(ServiceContext& c) : context(c) {}
    grpc::Status get_audio(grpc::ServerContext* call, const mv::GetAudioRequest* request,
                           mv::AudioData* response) override
    {
        return guarded("get_audio", [&]() -> grpc::Status {
            if (const auto claims = caller(call, context); !claims)
                return status_of(claims.refusal());
            const auto& audio_id = request->audio_id();
            if (!AudioStore::valid_id(audio_id))
                return {grpc::StatusCode::INVALID_ARGUMENT, "malformed audio id"};
            // The link is signed only for audio the catalogue knows. The session is checked here
            // and not on /audio/, which goes by signature and expiry alone, so whoever holds the
            // link can use it until it expires.
            if (!context.storage.catalogue().find_by_audio(audio_id))
                return {grpc::StatusCode::NOT_FOUND, "no such audio"};
            response->set_url(context.audio_urls.signed_url(context.public_url, audio_id));
            return grpc::Status::OK;
        });
    }
    ServiceContext& context;
};

class User final : public mv::UserService::Service
{
public:
    explicit User(ServiceContext& c) : context(c) {}
    grpc::Status report_sample_play(grpc::ServerContext* call, const mv::SamplePlayRequest* request,
                                    google::protobuf::Empty*) override
    {
        return guarded("report_sample_play", [&]() -> grpc::Status {
            const auto claims = caller(call, context);
            if (!claims)
                return status_of(claims.refusal());
            // The sense is the reverse of the claims above: a value here is a refusal, and an
            // empty result means the play was accepted.
            if (const auto refused = context.play_reports.report(claims->account_id, request->sample_id()))
                return status_of(*refused);
            return grpc::Status::OK;
        });
    }

    grpc::Status order_recently_played_samples(grpc::ServerContext* call, const mv::OrderCacheRequest* request,
                                               mv::OrderCacheResponse* response) override
    {
        return guarded("order_recently_played_samples", [&]() -> grpc::Status {
            const auto claims = caller(call, context);
            if (!claims)
                return status_of(claims.refusal());
            // Only well-formed ids can be in the catalogue; the rest, NUL and all, never
            // reach the storage.
            std::vector<std::string> ids;
            // Malformed ids are left out without an error, so the answer may hold fewer ids than
            // the request.
            for (const auto& id : request->audio_ids())
                if (AudioStore::valid_id(id))
                    ids.push_back(id);
            for (auto& id : context.storage.plays().order_by_last_play(claims->account_id, ids))
                response->add_ordered_audio_ids(std::move(id));
            return grpc::Status::OK;
        });
    }
    ServiceContext& context;
};
} // namespace

std::vector<std::unique_ptr<grpc::Service>> make_grpc_services(ServiceContext& context)
{
    // The caller owns the services and must keep them until the server has shut down, as a gRPC
    // server builder registers plain pointers and takes no ownership.
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(std::make_unique<Auth>(context));
    services.push_back(std::make_unique<Audio>(context));
    services.push_back(std::make_unique<User>(context));
    return services;
}
} // namespace vantrel::server
