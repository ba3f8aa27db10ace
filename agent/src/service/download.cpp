#include "service/download.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <curl/curl.h>

#include "platform/file.hpp"
#include "platform/resolver.hpp"
#include "util/runtime.hpp"
#include "ws_client/tls_roots.hpp"

namespace qiv {

namespace {

constexpr long BODY_BUFFER = 8192;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a header value may carry: tab and printable ASCII. Anything else (a line
// break above all) would let the value reshape the request.
bool header_value_ok(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string os_error(int err) { return std::generic_category().message(err); }

struct Transfer {
    CURL* curl = nullptr;
    const std::filesystem::path* path = nullptr;
    std::FILE* file = nullptr;
    bool decided = false;     // the response head has been looked at
    bool discarding = false;  // the body of a redirect response, not wanted
    bool has_location = false;  // the current head carries a Location header
    bool open_failed = false;
    bool write_failed = false;
    std::string failure;

    bool open_file() {
        file = platform::open_stream(*path, "wb");
        if (!file) {
            open_failed = true;
            failure = os_error(errno);
            return false;
        }
        // The curl buffer is the only one: every piece goes straight to the file.
        std::setvbuf(file, nullptr, _IONBF, 0);
        return true;
    }
};

bool is_redirect(CURL* curl) {
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    return code >= 300 && code < 400 && location != nullptr;
}

// Called once the head of a response is complete: the file is created as soon
// as a usable final response has arrived, even if no body byte follows.
bool decide(Transfer& t) {
    t.decided = true;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) {
        t.discarding = true;  // reported from the status; no file
        return true;
    }
    t.discarding = code >= 300 && code < 400 && (t.has_location || is_redirect(t.curl));
    return t.discarding || t.open_file();
}

std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (!blank) {
        // A new status line (after a 1xx answer) starts a new head.
        const std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/" && !t.file) {
            t.decided = false;
            t.has_location = false;
        }
        if (line.size() > 9) {
            std::string name(line.substr(0, 9));
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (name == "location:" && line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos)
                t.has_location = true;
        }
        return n;
    }
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // an interim answer; the final head follows
    if (!t.decided && !decide(t)) return 0;
    return n;
}

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.decided && !decide(t)) return CURL_WRITEFUNC_ERROR;
    if (t.discarding) return n;
    std::size_t done = 0;
    while (done < n) {
        const std::size_t w = std::fwrite(data + done, 1, n - done, t.file);
        if (w == 0) {
            if (errno == EINTR) {
                std::clearerr(t.file);
                continue;
            }
            t.write_failed = true;
            t.failure = os_error(errno ? errno : EIO);
            return CURL_WRITEFUNC_ERROR;
        }
        done += w;
    }
    return n;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    if (errbuf && errbuf[0]) return errbuf;
    return curl_easy_strerror(rc);
}

std::string user_agent() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return std::string("curl/") + (v && v->version ? v->version : "");
}

struct Url {
    CURLU* h = curl_url();
    ~Url() { curl_url_cleanup(h); }
    std::string part(CURLUPart which, unsigned flags = 0) const {
        char* v = nullptr;
        if (curl_url_get(h, which, &v, flags) != CURLUE_OK || !v) return {};
        std::string out(v);
        curl_free(v);
        return out;
    }
};

// The host of the address resolved here, on the calling (blocking-pool) thread,
// and handed to curl as a fixed entry: curl's own resolver would start a
// thread of its own for every lookup. Nothing to do for an address literal or
// an address curl will refuse anyway (it reports that itself).
// Gives the "host:port:addr,..." entry, or an error text.
Result<std::string> resolve_entry(const std::string& url) {
    Url u;
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::string();
    std::string host = u.part(CURLUPART_HOST);
    const std::string port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (host.empty() || port.empty()) return std::string();
    if (host.front() == '[') return std::string();  // an IPv6 literal
    if (platform::is_ipv4_literal(host)) return std::string();

    std::string list;
    for (const std::string& addr : platform::resolve_stream_addresses(host, port)) {
        if (list.find(addr) != std::string::npos) continue;
        if (!list.empty()) list += ',';
        list += addr;
    }
    if (list.empty()) return Err{"Could not resolve host: " + host};
    return host + ":" + port + ":" + list;
}

struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
};

}  // namespace

Status download_file(const std::string& url, const std::string& token, const std::filesystem::path& local_path,
                     const DownloadOptions& options) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + options.total_timeout;

    if (local_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(local_path.parent_path(), ec);
        if (ec) return Err{"gagal membuat folder antrean: " + ec.message()};
    }
    // Refused before anything is sent; the text names the header, never its value.
    if (!header_value_ok(token))
        return Err{"unduh gagal: nilai header \"Authorization\" memuat karakter yang tidak diizinkan"};

    init_curl_once();
    Easy easy;
    if (!easy.h) return Err{"unduh gagal: klien HTTP tidak bisa dibuat"};
    Headers auth;
    auth.list = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    if (!auth.list) return Err{"unduh gagal: klien HTTP tidak bisa dibuat"};

    const TlsRoots& roots = options.roots ? *options.roots : TlsRoots::builtin();
    curl_blob ca{const_cast<char*>(roots.pem().data()), roots.pem().size(), CURL_BLOB_NOCOPY};
    const std::string agent = user_agent();

    std::string current = url;
    for (int followed = 0;; ++followed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return Err{std::string("unduh gagal: ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)};

        auto entry = resolve_entry(current);
        if (!entry) return Err{"unduh gagal: " + entry.error()};
        Headers fixed_address;
        if (!entry.value().empty()) fixed_address.list = curl_slist_append(nullptr, entry.value().c_str());

        CURL* c = easy.h;
        curl_easy_reset(c);
        char errbuf[CURL_ERROR_SIZE] = {0};
        Transfer t;
        t.curl = c;
        t.path = &local_path;
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        if (fixed_address.list) curl_easy_setopt(c, CURLOPT_RESOLVE, fixed_address.list);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, so that no redirected request can carry
        // the credential, whatever its target.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        if (followed == 0) curl_easy_setopt(c, CURLOPT_HTTPHEADER, auth.list);
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // No proxy, whatever the environment says.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(options.connect_timeout, left).count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, BODY_BUFFER);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

        const CURLcode rc = curl_easy_perform(c);

        if (t.open_failed) return Err{"gagal menulis file unduhan: " + t.failure};
        if (t.file) {
            const bool closed = std::fclose(t.file) == 0;
            const int close_err = errno;
            if (t.write_failed) return Err{"gagal menyimpan file unduhan: " + t.failure};
            if (rc != CURLE_OK) return Err{"gagal menyimpan file unduhan: " + curl_text(rc, errbuf)};
            if (!closed) return Err{"gagal menyimpan file unduhan: " + os_error(close_err)};
            return {};
        }
        if (rc == CURLE_HTTP_RETURNED_ERROR) {
            long code = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
            return Err{"unduh gagal: hub menjawab HTTP " + std::to_string(code)};
        }
        if (rc != CURLE_OK) return Err{"unduh gagal: " + curl_text(rc, errbuf)};

        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (t.discarding && !location)
            return Err{std::string("unduh gagal: ") + curl_easy_strerror(CURLE_URL_MALFORMAT)};
        if (is_redirect(c)) {
            if (followed == MAX_REDIRECTS_FOLLOWED)
                return Err{std::string("unduh gagal: ") + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)};
            current = location;
            continue;
        }
        // A final answer whose head was never seen as such: an empty file.
        if (!t.open_file()) return Err{"gagal menulis file unduhan: " + t.failure};
        if (std::fclose(t.file) != 0) return Err{"gagal menyimpan file unduhan: " + os_error(errno)};
        return {};
    }
}

boost::asio::awaitable<Status> download_blocking(std::string url, std::string token, std::filesystem::path local_path,
                                                 DownloadOptions options) {
    auto job = [url = std::move(url), token = std::move(token), path = std::move(local_path),
                options = std::move(options)] { return download_file(url, token, path, options); };
    auto r = co_await run_blocking(std::move(job));
    if (!r) co_return Err{"unduh gagal: " + r.error()};
    co_return std::move(r).value();
}

}  // namespace qiv
