/*
 * Sends the audio ids to the user service in one authorised call and returns the ids of the answer
 * in the order received.
 */
#include "service/AuthorisedStub.h"

namespace vantrel
{
template <>
std::vector<std::string> AuthorisedStub<UserService>::order_by_last_play(const std::vector<std::string>& audio_ids,
                                                                         std::stop_token cancel)
{
    org::mivo::vantrel::OrderCacheRequest request;
    for (const auto& id : audio_ids)
        request.add_audio_ids(id);
    // A failure leaves here as the exception authorised_call throws; an empty list is still sent.
    const auto order = authorised_call(*this, &UserService::Stub::order_recently_played_samples, request, cancel);
    return {order.ordered_audio_ids().begin(), order.ordered_audio_ids().end()};
}
} // namespace vantrel
