// The HTTPS client against local servers: verification, redirects, status
// failures, bodies with and without a length, the low-speed abort.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/https/https_client.hpp"
#include "frontend/https/local_https.hpp"
#include "support/paths.hpp"

namespace {

using frontend::https::HttpsClient;
using frontend::https::parse_content_length;
using https_test::LocalHttps;
using https_test::Server;

// Blanks and the line end around the number are dropped and one leading plus is allowed. Zero also
// stands for an unknown length, so a header that cannot be parsed, or is too large for 64 bits, is
// treated like a missing one instead of giving a wrong total.
TEST(ContentLength, ParsesUnsignedDecimalsAndGivesZeroForAnythingElse) {
    struct Case {
        const char* value;
        std::uint64_t expected;
    } cases[] = {
        {" 1234\r\n", 1234},
        {"+42", 42},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},  // one past u64
        {"", 0},
        {"+", 0},
        {"-5", 0},
        {"12a", 0},
        {"1 2", 0},
        {"++1", 0},
        {"0x10", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.value), c.expected) << '"' << c.value << '"';
}

// The servers, the document root and the expected body are made once and shared by all tests of
// the suite, which only read them. A test asks server_ for a client with a server and a path
// prefix; the prefix selects the behaviour, such as redirects or a stall.
class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        docroot_ = new std::filesystem::path(test_support::scratch_dir("client-docroot"));
        body_ = new std::vector<std::uint8_t>(300000);
        // 7 * i alone would repeat every 256 bytes; adding i / 300 shifts the pattern as it goes
        // on. Bytes 0 and 512 are 0 and 1 instead of both 0, so pieces put together in the wrong
        // order are noticed.
        for (std::size_t i = 0; i < body_->size(); ++i) (*body_)[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
        std::filesystem::create_directories(*docroot_ / "downloads");
        test_support::write_file(*docroot_ / "downloads/file.bin", *body_);
        server_ = new LocalHttps(*docroot_);
    }
    static void TearDownTestSuite() {
        // The server goes first, before the directory path it was created with.
        delete server_;
        delete body_;
        delete docroot_;
    }

    // What one request delivered: the pieces joined in `body`, and in `lengths` the total length
    // reported with each piece.
    struct Fetched {
        common::Result<void> result = common::success();
        std::vector<std::uint8_t> body;
        std::vector<std::uint64_t> lengths;
    };
    // Gets the file with a receiver that accepts everything and a stop check that never stops, so
    // an error in `result` comes from the client itself. `body` keeps what arrived before an
    // error.
    static Fetched fetch(const HttpsClient& client) {
        Fetched fetched;
        fetched.result = client.get(
            "/downloads/file.bin", "read body",
            [&](std::span<const std::uint8_t> bytes, std::uint64_t length) {
                fetched.body.insert(fetched.body.end(), bytes.begin(), bytes.end());
                fetched.lengths.push_back(length);
                return common::success();
            },
            [] { return common::success(); });
        return fetched;
    }

    static inline std::filesystem::path* docroot_ = nullptr;
    static inline std::vector<std::uint8_t>* body_ = nullptr;
    static inline LocalHttps* server_ = nullptr;
};

// Five redirects are still followed; the next test shows that six are not. The length passed with
// each piece is that of the whole body, or 0 when the server sends none, and the body must be
// complete either way.
TEST_F(HttpsClientTest, FetchesTheWholeBody) {
    struct Case {
        const char* what;
        Server server;
        const char* prefix;
        std::uint64_t length;
    } cases[] = {
        {"plain response", Server::main, "/files", 300000},
        {"five redirects", Server::main, "/redirect5", 300000},
        {"HTTP/1.0 without Content-Length", Server::plain, "", 0},
    };
    for (const Case& c : cases) {
        const Fetched fetched = fetch(server_->client(c.server, c.prefix));
        ASSERT_TRUE(fetched.result.ok()) << c.what << ": " << fetched.result.error().to_string();
        EXPECT_EQ(fetched.body, *body_) << c.what;
        // Without a piece the loop below would check nothing and pass.
        ASSERT_FALSE(fetched.lengths.empty()) << c.what;
        for (std::uint64_t length : fetched.lengths) EXPECT_EQ(length, c.length) << c.what;
    }
}

// The message names the URL first asked for, even after redirects, and the reason is in the cause.
// Only a part of the cause is compared. The receiver must get nothing, not even the page a server
// sends with a 404 or 500.
TEST_F(HttpsClientTest, RefusesWhatCannotBeTrustedOrFollowed) {
    struct Case {
        const char* what;
        Server server;
        const char* prefix;
        const char* cause_part;
    } cases[] = {
        {"404", Server::main, "/status404", "404"},
        {"500", Server::main, "/status500", "500"},
        {"six redirects", Server::main, "/redirect6", "redirects"},
        {"redirect to http", Server::main, "/tohttp", "http"},
        {"certificate for another host", Server::other_host, "/files", "localhost"},
        {"certificate of another CA", Server::other_ca, "/files", "certificate"},
    };
    for (const Case& c : cases) {
        const Fetched fetched = fetch(server_->client(c.server, c.prefix));
        ASSERT_FALSE(fetched.result.ok()) << c.what;
        const common::Error& error = fetched.result.error();
        EXPECT_EQ(error.message(), "GET " + server_->base(c.server, c.prefix) + "/downloads/file.bin") << c.what;
        ASSERT_NE(error.cause(), nullptr) << c.what;
        EXPECT_NE(error.cause()->message().find(c.cause_part), std::string::npos) << c.what << ": " << error.to_string();
        EXPECT_TRUE(fetched.body.empty()) << c.what;
    }
}

TEST_F(HttpsClientTest, TheSystemRootsDoNotTrustTheTestCa) {
    // Same server and path as the plain response above, but the settings hold just the base URL
    // and no test CA, so the trusted roots are what differs.
    HttpsClient client(frontend::https::HttpsSettings{server_->base(Server::main, "/files")});
    const Fetched fetched = fetch(client);
    ASSERT_FALSE(fetched.result.ok());
    EXPECT_TRUE(fetched.body.empty());
}

// The server sends 1000 bytes and then goes quiet. Those bytes have already reached the receiver
// when the error comes, so a caller must be ready to discard a partial body. As the response had
// begun, the error carries the `read body` text given to get and not the URL.
TEST_F(HttpsClientTest, AStalledBodyEndsByTheLowSpeedAbort) {
    const auto started = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(server_->client(Server::main, "/stall", std::chrono::seconds(2)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(fetched.result.ok());
    EXPECT_EQ(fetched.result.error().message(), "read body");
    EXPECT_EQ(fetched.body.size(), 1000u);
    // The server holds the rest for a minute; the abort comes after 2 s of
    // stalling, with room for a busy machine.
    EXPECT_LT(took, std::chrono::seconds(40));
}

// Both errors must come back without the URL or `read body` in front, so that a caller can
// recognise its own text.
TEST_F(HttpsClientTest, ErrorsOfTheReceiverAndTheStopCheckComeBackAsTheyAre) {
    const HttpsClient client = server_->client(Server::main, "/slow");
    const auto refused = client.get(
        "/downloads/file.bin", "read body",
        [](std::span<const std::uint8_t>, std::uint64_t) { return common::Result<void>(common::Error("full")); },
        [] { return common::success(); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "full");

    // The stop check agrees until the first piece has arrived, so the request is cancelled in the
    // middle of the body. The small limit on pieces shows that the check is asked during the
    // transfer and not just at its end.
    int pieces = 0;
    const auto stopped = client.get(
        "/downloads/file.bin", "read body",
        [&](std::span<const std::uint8_t>, std::uint64_t) {
            ++pieces;
            return common::success();
        },
        [&]() -> common::Result<void> {
            // The lambda names its return type because its two return statements have different
            // types.
            if (pieces > 0) return common::Error("cancelled");
            return common::success();
        });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().to_string(), "cancelled");
    EXPECT_LT(pieces, 10);
}

}  // namespace
