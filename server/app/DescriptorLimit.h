#pragma once

namespace vantrel::server
{
// Raises this process's soft limit on open descriptors to its hard limit, which the HTTP
// connection cap is kept under; the common soft limit of 1024 would hold it to 384.
void raise_descriptor_limit();
} // namespace vantrel::server
