// The shared record: the bounded log, the lock fallbacks and the token rule.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "service/shared_state.hpp"

namespace qiv {
namespace {

// Marks a lock the way a failing holder does: an exception unwinds through its guard.
template <class Lock>
void fail_while_holding(Lock& lock) {
    // The guard is local to the try block, so unwinding destroys it before the handler runs. The
    // lock is therefore marked but free again when this returns, and the caller can go on using it
    // on the same thread.
    try {
        auto g = lock.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

void fail_while_writing(PoisonRwLock<Config>& lock) {
    try {
        auto g = lock.write();
        // Changed before the throw, so the record really holds a partial edit when the lock is
        // marked.
        g->token = "half-written";
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(SharedState, StartValues) {
    SharedState s;
    EXPECT_EQ(connection_status(s), ConnectionStatus::Offline);
    EXPECT_TRUE(s.enabled.load());
    EXPECT_EQ(s.config_generation.load(), 0u);
    EXPECT_TRUE(printers_snapshot(s).empty());
    EXPECT_TRUE(log_snapshot(s).empty());
    EXPECT_EQ(s.jobs.lock()->path, "queue.json");
    // A snapshot falls back to this same value after a failed writer, so callers cannot tell the
    // two apart by the config alone.
    EXPECT_EQ(config_snapshot(s), default_config());
}

TEST(SharedState, DefaultConfig) {
    const Config c = default_config();
    EXPECT_EQ(c.slug, "rumo");
    // The host comes from a build macro; only the secure scheme is pinned here.
    EXPECT_EQ(c.hub_url, std::string("wss://") + QIV_DEFAULT_HUB_HOST);
    EXPECT_EQ(c.token, std::nullopt);
    EXPECT_EQ(c.default_printer, std::nullopt);
    EXPECT_FALSE(token_is_set(c));
}

TEST(SharedState, StatusWords) {
    EXPECT_EQ(status_word(ConnectionStatus::Offline), "OFFLINE");
    EXPECT_EQ(status_word(ConnectionStatus::Connecting), "MENYAMBUNG\xE2\x80\xA6");
    EXPECT_EQ(status_word(ConnectionStatus::Online), "ONLINE");
    EXPECT_EQ(status_word(ConnectionStatus::Retrying), "MENCOBA LAGI\xE2\x80\xA6");
}

TEST(SharedLog, KeepsNewestHundredInOrder) {
    SharedState s;
    for (int i = 0; i < 250; ++i) push_log(s, "line " + std::to_string(i));
    auto lines = log_snapshot(s);
    ASSERT_EQ(lines.size(), LOG_CAPACITY);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "line " + std::to_string(150 + i));
    push_log_str(s, "fixed");
    lines = log_snapshot(s);
    ASSERT_EQ(lines.size(), LOG_CAPACITY);
    EXPECT_EQ(lines.front(), "line 151");
    EXPECT_EQ(lines.back(), "fixed");
}

TEST(SharedLog, FailedHolderDropsLaterLinesOthersWorkOn) {
    SharedState s;
    push_log(s, "before");
    fail_while_holding(s.log);
    push_log(s, "after");
    push_log_str(s, "after too");
    // Locking directly still reaches the contents after a failure; it is the helpers that heed the
    // mark. A size of 1 shows that both later pushes were dropped.
    EXPECT_EQ(s.log.lock()->size(), 1u);  // the lines it held stay
    EXPECT_TRUE(log_snapshot(s).empty()); // a frame shows an empty log
    // Each field has its own lock, so a marked log leaves the status usable.
    set_connection_status(s, ConnectionStatus::Online);
    EXPECT_EQ(connection_status(s), ConnectionStatus::Online);
}

TEST(SharedStatus, FailedHolderReadsOfflineAndStoresNothing) {
    SharedState s;
    set_connection_status(s, ConnectionStatus::Online);
    fail_while_holding(s.status);
    EXPECT_EQ(connection_status(s), ConnectionStatus::Offline);
    set_connection_status(s, ConnectionStatus::Retrying);
    // Read past the helper: the stored value is still Online, so Offline was only a fallback and
    // Retrying was never written.
    EXPECT_EQ(*s.status.lock(), ConnectionStatus::Online);
}

TEST(SharedConfig, SnapshotAfterFailedWriterIsDefault) {
    SharedState s(Config{"toko", "ws://h", "tok", "P"});
    EXPECT_EQ(config_snapshot(s), (Config{"toko", "ws://h", "tok", "P"}));
    fail_while_writing(s.config);
    // The whole config is replaced, not just the token: the slug "toko" gives way to the default
    // as well.
    EXPECT_EQ(config_snapshot(s), default_config());
    EXPECT_FALSE(token_is_set(config_snapshot(s)));
}

TEST(SharedConfig, SnapshotWaitsForWriterAndSeesNewValues) {
    SharedState s(Config{"old", "ws://old", std::nullopt, std::nullopt});
    std::optional<Config> seen;
    std::atomic<bool> started{false};
    std::thread reader;
    {
        auto w = s.config.write();
        reader = std::thread([&] {
            started = true;
            seen = config_snapshot(s);
        });
        while (!started) std::this_thread::yield();
        // The flag only shows that the thread runs, so this pause gives it time to reach the lock.
        // A reader that comes later still sees "new", so a slow machine cannot fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *w = Config{"new", "ws://new", "t", std::nullopt};
    }
    // Joined only after the write guard's scope has closed; joining inside it would deadlock, as
    // the reader waits for that guard. The join also makes reading the result safe without a lock.
    reader.join();
    EXPECT_EQ(seen->slug, "new");
}

TEST(SharedPrinters, FailedHolderReadsEmptyAndKeepsOldList) {
    SharedState s;
    set_printers(s, {{"A", true, true}});
    EXPECT_EQ(printers_snapshot(s).size(), 1u);
    fail_while_holding(s.printers);
    EXPECT_TRUE(printers_snapshot(s).empty());
    set_printers(s, {{"B", false, false}, {"C", false, false}});
    // The lists differ in length on purpose: 1 means the old one stayed, 2 would mean it was
    // replaced.
    EXPECT_EQ(s.printers.lock()->size(), 1u);
}

TEST(TokenRule, WhiteSpaceAndPresence) {
    // The rule needs whole UTF-8 characters: the hair space and the zero width space differ only
    // in their last byte, 8A against 8B, yet only the first is white space.
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool set;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"empty", "", false},
        {"spaces and tabs", " \t \r\n\v\f", false},
        {"ideographic space", "\xE3\x80\x80", false},
        {"next line and no-break space", "\xC2\x85\xC2\xA0", false},
        {"ogham, en quad to hair space", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A", false},
        {"line and paragraph separators, narrow and math spaces", "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
         false},
        {"zero width space is not white space", "\xE2\x80\x8B", true},
        {"letters inside spaces", "  abc  ", true},
        {"a single character", "x", true},
        {"non-ASCII letter", "\xC3\xA9", true},
        {"stray byte counts as content", "\xFF", true},
    };
    for (const auto& c : cases) {
        Config cfg = default_config();
        cfg.token = c.token;
        EXPECT_EQ(token_is_set(cfg), c.set) << c.name;
    }
    // The rule only decides: the copy keeps the token as stored.
    SharedState s(Config{"s", "ws://h", "  abc  ", std::nullopt});
    EXPECT_EQ(config_snapshot(s).token, "  abc  ");
    EXPECT_EQ(config_clone(config_snapshot(s)), config_snapshot(s));
}

TEST(TokenRule, RedactionOfASetToken) {
    const Config with{"s", "ws://h", "s3cr3t", std::nullopt};
    // Every occurrence is replaced, adjacent ones separately, hence six asterisks at the end.
    EXPECT_EQ(redact_token("GET /ws/s?token=s3cr3t failed; s3cr3ts3cr3t", with), "GET /ws/s?token=*** failed; ******");
    EXPECT_EQ(redact_token("no secret here", with), "no secret here");
    const Config blank{"s", "ws://h", "  ", std::nullopt};
    // The two spaces do occur in the text, but a blank token counts as unset; replacing it would
    // give "a***b".
    EXPECT_EQ(redact_token("a  b", blank), "a  b");
}

}  // namespace
}  // namespace qiv
