#include "api/CallerAddress.h"

#include "domain/NetworkAddress.h"

#include <boost/asio/ip/address.hpp>

namespace vantrel::server
{
CallerAddress caller_address(std::string_view text)
{
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    auto address = ip::make_address(std::string(text), error);
    if (!error && address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    // Keyed as the per-address budgets are, so that one caller is one caller to both.
    return {address_budget_key(std::string(text)), !error && address.is_loopback()};
}
} // namespace vantrel::server
