// Annotations in SLD comments from outside: arming them on a machine must skip
// what is bad and leave machine and session consistent, call after call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/run/sld_annotations.hpp"
#include "machines/spectrum128k.hpp"

namespace {

// A 128K: its fixed banks arm as plain addresses, its paged bank stays inert.
struct Target {
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(16384, 0);
    machines::Spectrum128K machine{rom, rom};
    frontend::session::DebugSession session;
    int file = memfd_create("sld", 0);
    std::string path = "/proc/self/fd/" + std::to_string(file);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (common::log::set_level(spdlog::level::off), true);
    (void)quiet;
    static Target target;
    if (target.file < 0) std::abort();

    // The first byte, when odd, declares a window over 0x8000-0xDFFF so that
    // unpaged annotations there become page-qualified, except where its page
    // is the one the 128K always holds there.
    if (size > 0 && (data[0] & 1) != 0) (void)target.session.page_windows.declare(0x8000, 0xDFFF, data[0] >> 1);
    else target.session.page_windows.clear();

    if (ftruncate(target.file, 0) != 0 || pwrite(target.file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    if (!target.machine.load_sld(std::vector<std::filesystem::path>{target.path})) return 0;

    const auto result = frontend::run::arm_sld_annotations(target.machine, target.session);
    const std::uint64_t armed = result.armed + result.inert.size();
    if (armed != target.session.annotation_ids.size()) std::abort();
    std::size_t entries = 0;
    for (int kind = 0; kind < debugger::break_kind_count; ++kind) {
        entries += target.machine.bus().breakpoints.list(static_cast<debugger::BreakKind>(kind)).size();
    }
    if (entries != armed) std::abort();  // what the last call armed is gone
    for (const std::uint16_t id : target.session.annotation_ids) {
        if (!target.session.breakpoints.contains(id)) std::abort();
        if (!target.session.is_watchpoint(id) && !target.session.conditions.contains(id)) std::abort();
    }
    return 0;
}
