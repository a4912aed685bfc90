#include "frontend/https/https_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace frontend::https {
namespace {

constexpr long kBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 5;

struct Transfer {
    const HttpsClient::BodyReceiver* receive;
    const HttpsClient::StopCheck* stop;
    std::uint64_t content_length = 0;
    bool body_started = false;
    std::optional<common::Error> stopped;
};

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
        transfer.content_length = 0;
    } else if (starts_with_ignoring_case(line, kLength)) {
        transfer.content_length = parse_content_length(line.substr(kLength.size()));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.body_started = true;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), size * count);
    auto received = (*transfer.receive)(bytes, transfer.content_length);
    if (!received) {
        transfer.stopped = received.take_error();
        return 0;  // anything short of the full count stops the transfer
    }
    return bytes.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto go_on = (*transfer.stop)();
    if (go_on) return 0;
    transfer.stopped = go_on.take_error();
    return 1;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

HttpsClient::HttpsClient() : HttpsClient(HttpsSettings{std::string(kMakerAddress)}) {}

HttpsClient::HttpsClient(HttpsSettings settings) : settings_(std::move(settings)) { init_curl_once(); }

common::Result<void> HttpsClient::get(std::string_view path, std::string_view body_failure, const BodyReceiver& receive,
                                      const StopCheck& stop) const {
    const std::string url = address(path);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return common::Error(fmt::format("GET {}", url), common::Error("cannot create a transfer"));
    CURL* handle = curl.get();

    Transfer transfer{&receive, &stop};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings_.ca_file) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_file->c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed_time.count()));
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) return common::success();
    if (transfer.stopped) return std::move(*transfer.stopped);
    common::Error cause(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    if (transfer.body_started) return std::move(cause).context(std::string(body_failure));
    return std::move(cause).context(fmt::format("GET {}", url));
}

}  // namespace frontend::https
