#pragma once

#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/TestPki.h"
#include "support/TestService.h"

namespace vantrel::testing
{
// The service on loopback and a client with an audio stub talking to it over TLS.
struct AudioServicePeers
{
    TestService service{test_pki().localhost};
    std::shared_ptr<grpc::Channel> channel = create_service_channel(test_pki().settings_for(service.endpoint()));
    AuthClient auth{channel};
    AuthorisedStub<AudioService> audio{channel, &auth};
};
} // namespace vantrel::testing
