#pragma once

#include <optional>
#include <string_view>

namespace vantrel::server
{
// A download link's request target in the exact form the service signs:
// /audio/<64 lowercase hex>.flac?expires=<digits>&sig=<64 lowercase hex>, or the same two
// parameters the other way round. The views point into the target.
struct SignedAudioUri
{
    std::string_view path, expires, sig;
};

// Only that form: no escapes, no extra parameters, no repeats. A proxy that serves the
// file from its own reading of the path may decode or normalise anything else differently
// from the service, so anything else is refused.
std::optional<SignedAudioUri> parse_signed_audio_uri(std::string_view uri);
} // namespace vantrel::server
