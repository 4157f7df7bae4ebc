#pragma once

// The plug-in's side of one instance, for the service's tests: a channel, its token
// client and its stubs, made from the plug-in's own client code.
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"

#include <memory>
#include <string>

namespace vantrel::testing
{
struct PluginPeer
{
    PluginPeer(const ServiceSettings& settings, const std::string& access, const std::string& refresh)
        : channel(create_service_channel(settings))
    {
        auth.update_tokens(access, refresh);
    }

    // get_audio's link for the audio id; throws rpc_error as the plug-in's call does.
    std::string audio_url(const std::string& audio_id)
    {
        org::mivo::vantrel::GetAudioRequest request;
        request.set_audio_id(audio_id);
        return authorised_call(audio, &AudioService::Stub::get_audio, request).url();
    }

    void report_play(int64_t sample_id)
    {
        org::mivo::vantrel::SamplePlayRequest request;
        request.set_sample_id(sample_id);
        authorised_call(user, &UserService::Stub::report_sample_play, request);
    }

    std::shared_ptr<grpc::Channel> channel;
    AuthClient auth{channel};
    AuthorisedStub<AudioService> audio{channel, &auth};
    AuthorisedStub<UserService> user{channel, &auth};
};
} // namespace vantrel::testing
