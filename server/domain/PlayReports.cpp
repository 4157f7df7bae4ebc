/*
 * Takes each report from the account's budget before anything is written, then records the play at
 * the service clock's time; a sample id of zero or less spends budget but records nothing.
 */
#include "domain/PlayReports.h"

#include "domain/Clock.h"

#include <string>

namespace vantrel::server
{
PlayReports::PlayReports(Storage& store, PlayLimits limits)
    : storage(store), reports(store.rate_events(), "play reports", limits.reports_per_account, limits.window)
{}

std::optional<Refusal> PlayReports::report(int64_t account_id, int64_t sample_id)
{
    if (const auto wait = reports.take("account " + std::to_string(account_id)))
        return Refusal{Refusal::Kind::rate_limited, "too many play reports; try again later", *wait};
    if (sample_id > 0)
        storage.plays().record(account_id, sample_id, unix_ms_now());
    return std::nullopt;
}
} // namespace vantrel::server
