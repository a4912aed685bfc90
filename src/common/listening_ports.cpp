#include "common/listening_ports.hpp"

#include <mutex>
#include <unordered_set>

namespace common::listening_ports {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<std::uint16_t> ports;
};

Registry& registry() {
    static Registry instance;
    return instance;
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

}  // namespace common::listening_ports
