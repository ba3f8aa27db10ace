#pragma once
// The parts of a ws:// or wss:// address that opening a connection needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qiv {

struct WsAddress {
    bool secure = false;
    std::string host;         // without brackets for an IPv6 literal
    bool host_is_ip = false;
    std::uint16_t port = 0;   // the address's, else 80 (ws) or 443 (wss)
    std::string host_header;  // host, with ":port" when the port is not the scheme's default
    std::string target;       // path and query, at least "/"
};

// Accepts an absolute ws:// or wss:// address with a host. The error texts
// never repeat the address, which carries the pairing token in its query.
Result<WsAddress> parse_ws_address(std::string_view url);

}  // namespace qiv
