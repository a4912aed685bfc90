/*
 * Decides whether a socket address leads back to this machine. The asked address and those of the
 * interfaces are all reduced to family and raw bytes, so ports and scope ids play no part in the
 * comparison. The fixed ranges are tested first; only when they do not match is the interface list
 * fetched afresh.
 */
#include "common/host_addresses.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace common {
namespace {

// An address as its family and bytes, an IPv4-mapped IPv6 one as IPv4.
struct Bytes {
    int family = AF_UNSPEC;
    // IPv4 fills the first four bytes; the rest must stay zero, as equality compares all sixteen.
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const Bytes&) const = default;
};

std::optional<Bytes> bytes_of(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    Bytes read;
    if (address->sa_family == AF_INET) {
        read.family = AF_INET;
        std::memcpy(read.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return read;
    }
    if (address->sa_family != AF_INET6) return std::nullopt;
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&ip)) {
        read.family = AF_INET;
        std::memcpy(read.bytes.data(), &ip.s6_addr[12], 4);
    } else {
        read.family = AF_INET6;
        std::memcpy(read.bytes.data(), ip.s6_addr, 16);
    }
    return read;
}

bool is_loopback_or_unspecified(const Bytes& address) {
    if (address.family == AF_INET) {
        const bool zero = (address.bytes[0] | address.bytes[1] | address.bytes[2] | address.bytes[3]) == 0;
        return address.bytes[0] == 127 || zero;
    }
    in6_addr ip;
    std::memcpy(ip.s6_addr, address.bytes.data(), 16);
    return IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip);
}

bool is_interface_address(const Bytes& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // unknown: taken as this host's
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // Entries without an address or of another family give nullopt, which equals no address.
        found = bytes_of(entry->ifa_addr) == address;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

bool is_host_address(const sockaddr_storage& address) {
    const std::optional<Bytes> read = bytes_of(reinterpret_cast<const sockaddr*>(&address));
    return read && (is_loopback_or_unspecified(*read) || is_interface_address(*read));
}

}  // namespace common
