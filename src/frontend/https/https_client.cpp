/*
 * Performs HTTPS GET requests through libcurl functions that are looked up at run time. The
 * library is loaded and initialised once, and its function table is shared by later calls. Each
 * call sets up its own handle and a Transfer, which the header, body and progress callbacks reach
 * through their user pointer. A callback cannot hand an Error through libcurl, so it stores the
 * error there and stops the transfer, and get returns it once libcurl has come back.
 */
#include "frontend/https/https_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/shared_library.hpp"

namespace frontend::https {
namespace {

// libcurl is loaded with the first transfer, not with the program: it and the
// libraries it links (TLS, IDN, LDAP, SSH, …) would lengthen every start.
// Members are named apart from libcurl's own, which its headers make macros.
#define QUORLAN_CURL_FUNCTIONS(X)                                                                        \
    X(global_init, curl_global_init) X(easy_init, curl_easy_init) X(easy_setopt, curl_easy_setopt)       \
    X(easy_perform, curl_easy_perform) X(easy_strerror, curl_easy_strerror) X(easy_cleanup, curl_easy_cleanup)

// Declared and bound from the same macro list, so a function added there gets both its pointer and
// its lookup. decltype uses only the header's declaration and needs no link to the library.
struct Curl {
#define QUORLAN_CURL_POINTER(member, name) decltype(&::name) member = nullptr;
    QUORLAN_CURL_FUNCTIONS(QUORLAN_CURL_POINTER)
#undef QUORLAN_CURL_POINTER
};

common::Result<Curl> load_curl() {
    auto library = common::shared_library::open("libcurl.so.4", common::shared_library::Binding::Lazy);
    if (!library) return library.take_error();
    Curl curl;
#define QUORLAN_CURL_BIND(member, name) \
    if (auto bound = common::shared_library::bind(*library, #name, curl.member); !bound) return bound.take_error();
    // The first name that cannot be bound ends the load with its error, so global_init below runs
    // only with the table complete.
    QUORLAN_CURL_FUNCTIONS(QUORLAN_CURL_BIND)
#undef QUORLAN_CURL_BIND
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return common::Error(fmt::format("initialisation failed ({})", static_cast<int>(code)));
    }
    return curl;
}

// libcurl's functions once loaded and initialised, or why they cannot be.
const common::Result<Curl>& curl_library() {
    // Initialised once, even with several threads calling. A failed load is kept too: later
    // requests get the same error without another try.
    static const common::Result<Curl> library = load_curl();
    return library;
}

// Of type long because easy_setopt is variadic and libcurl reads numeric options as long; a plain
// int would be passed wrongly.
constexpr long kBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 5;

struct Transfer {
    // Both pointers borrow get's parameters, which outlive the transfer.
    const HttpsClient::BodyReceiver* receive;
    const HttpsClient::StopCheck* stop;
    std::uint64_t content_length = 0;
    bool body_started = false;
    std::optional<common::Error> stopped;
};

// Only `text` is lowered, so the prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

// Each response of a redirect chain starts with its status line; only the
// last response's length counts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    constexpr std::string_view kLength = "content-length:";
    if (line.starts_with("HTTP/")) {
        // After a 302 with a length of 154, a 200 that gives none reports 0, not 154.
        transfer.content_length = 0;
    } else if (starts_with_ignoring_case(line, kLength)) {
        transfer.content_length = parse_content_length(line.substr(kLength.size()));
    }
    // libcurl treats any other count as a failure and ends the transfer.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Set before the receiver runs, since get words a later failure by whether the body had begun.
    transfer.body_started = true;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), size * count);
    auto received = (*transfer.receive)(bytes, transfer.content_length);
    if (!received) {
        transfer.stopped = received.take_error();
        return 0;  // anything short of the full count stops the transfer
    }
    return bytes.size();
}

// libcurl also calls this while no data moves, so a stop is noticed on a stalled connection. A
// nonzero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto go_on = (*transfer.stop)();
    if (go_on) return 0;
    transfer.stopped = go_on.take_error();
    return 1;
}

}  // namespace

std::uint64_t parse_content_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t number = 0;
    for (const char c : value) {
        // Any other character voids the whole value: "12, 12" gives 0, not 12.
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the number cannot wrap. With 1844674407370955161 read so
        // far, a final 5 gives exactly UINT64_MAX, and a 6 returns 0.
        if (number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

HttpsClient::HttpsClient() : HttpsClient(HttpsSettings{std::string(kMakerAddress)}) {}

HttpsClient::HttpsClient(HttpsSettings settings) : settings_(std::move(settings)) {}

common::Result<void> HttpsClient::get(std::string_view path, std::string_view body_failure, const BodyReceiver& receive,
                                      const StopCheck& stop) const {
    const std::string url = address(path);
    const auto& library = curl_library();
    // The error is copied, not taken, because the static result must keep it for later calls.
    if (!library) return library.error().context("cannot load libcurl").context(fmt::format("GET {}", url));
    const Curl& curl = *library;
    // The loaded cleanup function is the deleter, so the handle is freed on each way out.
    std::unique_ptr<CURL, decltype(Curl::easy_cleanup)> transfer_handle(curl.easy_init(), curl.easy_cleanup);
    if (!transfer_handle) return common::Error(fmt::format("GET {}", url), common::Error("cannot create a transfer"));
    CURL* handle = transfer_handle.get();

    Transfer transfer{&receive, &stop};
    // Starts empty, so that text found after a failure is known to come from libcurl.
    char error_text[CURL_ERROR_SIZE] = {};
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // This option covers the first address and the next one covers redirects, which have a setting
    // of their own.
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings_.ca_file) {
        curl.easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_file->c_str());
        // Clears the certificate directory, so that the system's roots there are not accepted
        // beside the given file.
        curl.easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connect_timeout.count()));
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed_time.count()));
    // A status of 400 or more fails before its body is delivered, so it is reported as a failed
    // GET and the receiver never sees an error page.
    curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line the stop check would never be polled.
    curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl.easy_perform(handle);
    if (code == CURLE_OK) return common::success();
    // Comes before the other causes, because a callback's stop also makes libcurl report a failure
    // of its own, which would hide the real reason.
    if (transfer.stopped) return std::move(*transfer.stopped);
    // The buffer's text is more specific than the general message for the code, which serves when
    // the buffer is empty.
    common::Error cause(error_text[0] != '\0' ? std::string(error_text) : std::string(curl.easy_strerror(code)));
    if (transfer.body_started) return std::move(cause).context(std::string(body_failure));
    return std::move(cause).context(fmt::format("GET {}", url));
}

}  // namespace frontend::https
