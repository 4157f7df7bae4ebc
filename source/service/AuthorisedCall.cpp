/*
 * Keeps the retry message of authorised_call out of its template header; it logs the status's
 * error text.
 */
#include "base/Log.h"
#include "service/AuthorisedStub.h"

namespace vantrel::detail
{
void log_retry(const grpc::Status& status)
{
    log_line("Authorised request failed, retrying: {}", status.error_message());
}
} // namespace vantrel::detail
