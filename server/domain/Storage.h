#pragma once

#include "domain/AccountStore.h"
#include "domain/AnalysisStore.h"
#include "domain/Catalogue.h"
#include "domain/PlayStore.h"
#include "domain/RateEvents.h"
#include "domain/SessionStore.h"

#include <chrono>
#include <functional>

namespace vantrel::server
{
// Everything the service keeps: SQLite on one machine, PostgreSQL when several instances
// share it. It owns the connection and hands out one store per entity over it. Every
// write is one transaction; the stores are safe to call from several threads, and
// instances sharing one storage see one state.
class Storage
{
public:
    virtual ~Storage() = default;

    virtual AccountStore& accounts() = 0;
    virtual SessionStore& sessions() = 0;
    virtual Catalogue& catalogue() = 0;
    virtual AnalysisStore& analyses() = 0;
    virtual PlayStore& plays() = 0;
    virtual RateEvents& rate_events() = 0;

    // The rest concerns the database as a whole, not one entity.

    // Whether the storage answers a trivial query within `limit` (what /healthz reports).
    virtual bool answers(std::chrono::milliseconds limit) = 0;
    // Cuts the calls waiting on the storage and refuses later ones at once, for a stop
    // that must not wait for a stalled database. Nothing to cut in a local file.
    virtual void abandon_calls() {}

    // Runs work while no other instance on this storage runs start-up work of its own
    // (filling an empty library), so two instances starting together do it once.
    virtual void while_alone(const std::function<void()>& work) = 0;
};
} // namespace vantrel::server
