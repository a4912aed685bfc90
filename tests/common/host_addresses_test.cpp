// This host's addresses: loopback, unspecified and every interface's, in
// IPv4, IPv6 and IPv4-mapped forms.

#include "common/host_addresses.hpp"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace common {
namespace {

sockaddr_storage parsed(const std::string& text) {
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
    } else {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A mistyped literal is reported here, yet an AF_INET6 address still
        // comes back.
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
        v6.sin6_family = AF_INET6;
    }
    return address;
}

TEST(HostAddresses, LoopbackAndUnspecifiedInEveryFormAreThisHost) {
    const struct {
        const char* address;
        bool host;
    } cases[] = {
        {"127.0.0.1", true},     {"127.1.2.3", true},        {"0.0.0.0", true},
        {"::1", true},           {"::", true},               {"::ffff:127.0.0.1", true},
        {"::ffff:0.0.0.0", true}, {"198.51.100.77", false},      {"2001:db8::77", false},
        {"::ffff:198.51.100.77", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_host_address(parsed(c.address)), c.host) << c.address;
}

TEST(HostAddresses, EveryInterfaceAddressTheSystemListsIsThisHost) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int seen = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface that has no address, and its family must not be read
        // through the null pointer.
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        sockaddr_storage address{};
        // Copies only the size that belongs to the family: the listed address may be shorter than
        // sockaddr_storage, so copying the whole storage could read past it.
        std::memcpy(&address, entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr)
                                              : &reinterpret_cast<sockaddr_in6&>(address).sin6_addr;
        ::inet_ntop(family, bytes, text, sizeof text);
        EXPECT_TRUE(is_host_address(address)) << entry->ifa_name << " " << text;
        if (family == AF_INET) {
            EXPECT_TRUE(is_host_address(parsed(std::string("::ffff:") + text))) << entry->ifa_name << " mapped";
        }
        ++seen;
    }
    ::freeifaddrs(list);
    // Without this, a list with no IPv4 or IPv6 entry would pass having checked nothing.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace common
