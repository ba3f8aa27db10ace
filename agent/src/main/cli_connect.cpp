#include <cstdio>
#include <string>
#include <string_view>

#include "main/cli.hpp"
#include "platform/environment.hpp"
#include "service/shared_state.hpp"
#include "util/runtime.hpp"
#include "ws_client/hub_connection.hpp"

namespace qiv {

namespace {

int verdict(const char* line, int code) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return code;
}

}  // namespace

int run_connect_test() {
    const Config defaults = default_config();
    const std::string hub_url = platform::environment_text("QIV_PRINT_HUB_URL").value_or(defaults.hub_url);
    const std::string slug = platform::environment_text("QIV_PRINT_SLUG").value_or(defaults.slug);
    const std::string token = platform::environment_text("QIV_PRINT_TOKEN").value_or(std::string());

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
