/*
 * Tells IPv4 literals from other host text and resolves a host and port to numeric addresses in
 * the order getaddrinfo lists them. A failed lookup gives an empty list, not an error. The port
 * takes part in the lookup but is not in the results.
 */
#include "platform/resolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace qiv::platform {

bool is_ipv4_literal(const std::string& host) {
    unsigned char probe[16];
    return inet_pton(AF_INET, host.c_str(), probe) == 1;
}

std::vector<std::string> resolve_stream_addresses(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_IDN;  // names in any script, as the user typed them
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        const void* raw = a->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        if (!inet_ntop(a->ai_family, raw, text, sizeof text)) continue;
        // IPv6 text is bracketed, ::1 becoming [::1], so that a port can follow its colons
        // unambiguously.
        out.push_back(a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text));
    }
    freeaddrinfo(found);
    return out;
}

}  // namespace qiv::platform
