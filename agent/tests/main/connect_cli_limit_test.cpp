// The connection test's one limit of 15 seconds, with the product's value:
// a hub that accepts the upgrade and never welcomes.
#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/test_hub.hpp"

namespace qiv {
namespace {

TEST(ConnectCliLimit, SilentHubEndsAfterFifteenSeconds) {
    test::TestHub hub;
    hub.set_hello_reply({{}, test::HelloReply::End::Silent});
    const auto start = std::chrono::steady_clock::now();
    const auto run = test::run_agent({"--connect-test"}, {{"QIV_PRINT_HUB_URL", hub.url()},
                                                          {"QIV_PRINT_SLUG", "toko"},
                                                          {"QIV_PRINT_TOKEN", "t"}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.out, "ERROR: timeout 15 detik — hub tidak menjawab\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_GE(took, std::chrono::seconds(15));
    auto conn = hub.wait_connection(0);
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->wait_ended(std::chrono::seconds(5))) << "the abandoned connection is dropped";
}

}  // namespace
}  // namespace qiv
