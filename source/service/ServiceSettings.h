#pragma once

#include <string>

namespace vantrel
{
// Where the service lives and whom to trust. The build supplies the values the product
// ships with; tests hand in their own.
struct ServiceSettings
{
    std::string endpoint;          // host:port of the gRPC service
    std::string root_certificates; // PEM, the channel's only trust anchors
    std::string web_app_origin;    // origin of the page shown in the editor

    static ServiceSettings from_build();
};
} // namespace vantrel
