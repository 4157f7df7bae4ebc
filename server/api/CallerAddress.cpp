#include "api/CallerAddress.h"

#include <boost/asio/ip/address.hpp>

namespace vantrel::server
{
CallerAddress caller_address(std::string_view text)
{
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    auto address = ip::make_address(std::string(text), error);
    if (error)
        return {std::string(text), false};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    if (address.is_v4())
        return {address.to_string(), address.is_loopback()};
    auto bytes = address.to_v6().to_bytes();
    const bool loopback = address.is_loopback();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return {ip::address_v6(bytes).to_string() + "/64", loopback};
}
} // namespace vantrel::server
