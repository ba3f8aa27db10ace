#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <cwchar>

#include <windows.h>
#endif

#include "main/cli.hpp"
#include "util/runtime.hpp"
#include "service/shared_state.hpp"
#include "util/utf8.hpp"
#include "ws_client/hub_connection.hpp"

namespace qiv {

namespace {

// The variable's value; nullopt when it is absent or not valid Unicode.
std::optional<std::string> env_text(const char* name) {
#ifdef _WIN32
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* w = _wgetenv(wname.c_str());
    if (!w) return std::nullopt;
    const int wlen = static_cast<int>(std::wcslen(w));
    if (wlen == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, wlen, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, wlen, out.data(), n, nullptr, nullptr);
    return out;
#else
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string out(v);
    if (!valid_utf8(out)) return std::nullopt;
    return out;
#endif
}

int verdict(const char* line, int code) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return code;
}

}  // namespace

int run_connect_test() {
    const Config defaults = default_config();
    const std::string hub_url = env_text("QIV_PRINT_HUB_URL").value_or(defaults.hub_url);
    const std::string slug = env_text("QIV_PRINT_SLUG").value_or(defaults.slug);
    const std::string token = env_text("QIV_PRINT_TOKEN").value_or(std::string());

    // Checked before any runtime exists: nothing goes out without a token.
    if (is_blank(token)) return verdict("ERROR: QIV_PRINT_TOKEN belum diset", 1);

    Config cfg;
    cfg.slug = slug;
    cfg.hub_url = hub_url;
    cfg.token = token;  // untrimmed
    cfg.default_printer = std::nullopt;

    auto runtime = Runtime::create();
    if (!runtime) return verdict(("ERROR: gagal membuat runtime: " + runtime.error()).c_str(), 1);

    const ConnectOutcome outcome = runtime.value()->block_on(connect_test(std::move(cfg)));
    int code = 1;
    switch (outcome.kind) {
        case ConnectOutcome::Kind::Connected: code = verdict("CONNECTED_OK", 0); break;
        case ConnectOutcome::Kind::AuthRejected: code = verdict("AUTH_REJECTED", 2); break;
        case ConnectOutcome::Kind::Failed: code = verdict(("ERROR: " + outcome.text).c_str(), 1); break;
    }
    // The verdict is out; tasks still on the runtime are dropped and a running
    // name lookup is waited for.
    runtime.value()->shutdown();
    return code;
}

}  // namespace qiv
