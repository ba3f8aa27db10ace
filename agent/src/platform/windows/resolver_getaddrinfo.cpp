/*
 * Checks for IPv4 literals and resolves host names through Winsock, blocking the calling thread;
 * both entry points start Winsock first, since its calls fail without that.
 */
#include "platform/resolver.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

namespace {

// Winsock counts its users; this one stays for the life of the process.
void start_winsock() {
    // Later or concurrent callers wait for the first start to finish and do not repeat it.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

bool is_ipv4_literal(const std::string& host) {
    start_winsock();
    IN_ADDR probe;
    // Only 1 means a valid address; 0 is malformed text such as "192.0.2", and -1 an error.
    return InetPtonW(AF_INET, wide_from_utf8(host).c_str(), &probe) == 1;
}

std::vector<std::string> resolve_stream_addresses(const std::string& host, const std::string& port) {
    start_winsock();
    // The wide call takes names in any script as the user typed them.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps an address from being listed again for datagram use.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    std::vector<std::string> out;
    if (GetAddrInfoW(wide_from_utf8(host).c_str(), wide_from_utf8(port).c_str(), &hints, &found) != 0 || !found)
        return out;
    for (ADDRINFOW* a = found; a; a = a->ai_next) {
        wchar_t text[INET6_ADDRSTRLEN] = {0};
        void* raw = a->ai_family == AF_INET6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                             : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        if (!InetNtopW(a->ai_family, raw, text, INET6_ADDRSTRLEN)) continue;
        const std::string numeric = utf8_from_wide(text);
        // Brackets keep the colons of "::1" apart from the one before a port, as in "[::1]:80".
        out.push_back(a->ai_family == AF_INET6 ? "[" + numeric + "]" : numeric);
    }
    FreeAddrInfoW(found);
    return out;
}

}  // namespace qiv::platform
