#pragma once
// The root certificate authorities that the agent trusts for TLS: the hub's
// WebSocket and the job file download verify servers against this set only,
// never against the operating system's store.
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "util/result.hpp"

namespace qiv {

class TlsRoots {
public:
    // The public authorities built into the executable (taken from the build
    // machine's CA bundle when the agent was compiled).
    static const TlsRoots& builtin();
    // A set read from PEM text holding one or more certificates (tests trust
    // their own authority this way). Fails when no certificate can be read.
    static Result<TlsRoots> from_pem(std::string pem);

    // The certificates as PEM text (what the HTTP client is given).
    const std::string& pem() const { return *pem_; }
    // A TLS client context that verifies peers against this set only.
    // Shared by every connection made with it.
    const std::shared_ptr<boost::asio::ssl::context>& client_context() const { return ctx_; }
    // Number of certificates in the set.
    std::size_t size() const { return count_; }

private:
    TlsRoots() = default;
    std::shared_ptr<const std::string> pem_;
    std::shared_ptr<boost::asio::ssl::context> ctx_;
    std::size_t count_ = 0;
};

// The PEM text compiled into the executable.
std::string_view builtin_root_pem();

}  // namespace qiv
