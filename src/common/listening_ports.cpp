/*
 * Keeps two process-wide collections of port numbers behind one mutex, which each function holds
 * for its whole lookup or change, so any thread may call them. Listener ports are only added,
 * while link ports can be removed again.
 */
#include "common/listening_ports.hpp"

#include <mutex>
#include <unordered_set>

namespace common::listening_ports {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<std::uint16_t> ports;
    // A multiset, because connections to different peers can share a local port: removing one must
    // leave the other recorded.
    std::unordered_multiset<std::uint16_t> guest_links;
};

// Never destroyed: a link thread may still leave the registry while the
// process exits.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

void add(std::uint16_t port) {
    Registry& ports = registry();
    std::lock_guard lock(ports.mutex);
    ports.ports.insert(port);
}

bool contains(std::uint16_t port) {
    Registry& ports = registry();
    std::lock_guard lock(ports.mutex);
    return ports.ports.contains(port);
}

void add_guest_link(std::uint16_t port) {
    Registry& ports = registry();
    std::lock_guard lock(ports.mutex);
    ports.guest_links.insert(port);
}

void remove_guest_link(std::uint16_t port) {
    Registry& ports = registry();
    std::lock_guard lock(ports.mutex);
    if (const auto found = ports.guest_links.find(port); found != ports.guest_links.end()) {
        // Erases one entry through its iterator; erasing by value would remove all entries for the
        // port.
        ports.guest_links.erase(found);
    }
}

bool is_guest_link(std::uint16_t port) {
    Registry& ports = registry();
    std::lock_guard lock(ports.mutex);
    return ports.guest_links.contains(port);
}

}  // namespace common::listening_ports
