#pragma once
// Host-name resolution for the file download, on the calling thread.
#include <string>
#include <vector>

namespace qiv::platform {

// A dotted IPv4 address literal such as "192.0.2.7".
bool is_ipv4_literal(const std::string& host);

// The addresses of `host` for a TCP connection to `port`, as numeric texts
// (IPv6 ones in brackets), in the resolver's order, repeats included; empty
// when the name does not resolve.
std::vector<std::string> resolve_stream_addresses(const std::string& host, const std::string& port);

}  // namespace qiv::platform
