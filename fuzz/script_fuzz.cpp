// Script texts: load them into a host with small limits and call every kind
// of hook, inside and outside an event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.hpp"
#include "debugger/fake_view.hpp"
#include "debugger/script/script.hpp"

namespace {

// A machine with memory, even ports and every device answer set, so hooks
// see values in each reply.
debugger::testing::FakeView patterned_view() {
    debugger::testing::FakeView view;
    for (std::size_t id = 0; id < view.registers.size(); ++id) view.registers[id] = static_cast<std::uint16_t>(id);
    for (std::size_t at = 0; at < view.memory.size(); ++at) view.memory[at] = static_cast<std::uint8_t>(at);
    view.ram.resize(0x200000, 0xFF);
    view.has_nextregs = true;
    for (std::size_t reg = 0; reg < 256; ++reg) view.nextregs[reg] = view.nextregs_raw[reg] = static_cast<std::uint8_t>(reg);
    for (std::uint32_t port = 0; port < 0x10000; port += 2) view.ports[static_cast<std::uint16_t>(port)] = static_cast<std::uint8_t>(port);
    view.port_latches[0x7FFD] = 0x10;
    view.raster = 12;
    view.tstates = 0x123456789;
    view.history = {{0x8000, 0xFF00}, {0x8003, 0xFEFE}};
    view.divmmc = 0x0000'0103'0100'0101;
    view.paging = 0x0000'0001'0201'0101;
    view.copper = 0x0000'0400'0001'0200;
    view.im2_1 = {1, 2};
    view.im2_2 = {3, 4};
    view.im2_3 = {5, 6, 7};
    view.open_source = {2, 1};
    return view;
}

}  // namespace

// Each input's engine takes up to 4 MiB. With AddressSanitizer's default
// 256 MiB of freed memory held back for use-after-free checks, and freed
// pages kept, the resident size grew past 1 GiB; 16 MiB still holds several
// inputs' worth, and free pages go back to the system.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:thread_local_quarantine_size_kb=256:allocator_release_to_os_interval_ms=500";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        common::log::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    using namespace debugger::script;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto script = build_script_engine(ScriptLimits{20'000, std::size_t{4} << 20, 64});
    script->shared().log_state.sink.emplace(4);
    const auto receiver = script->shared().log_state.sink->subscribe();
    if (!load_script(*script, text).ok()) return 0;
    (void)script->function_names();

    static const debugger::testing::FakeView view = patterned_view();
    const std::int64_t one[] = {7};
    const std::int64_t two[] = {0xFE, 0x1F};
    const std::int64_t three[] = {0x4000, 0xAA, 0x8000};
    const HookField fields[] = {{"pc", 0x8000}, {"line", 3}, {"src", 0x4000}, {"vector", 0x38}};
    (void)script->call_function("on_frame", one, &view, 1, std::nullopt);
    (void)script->call_function("on_frame", one, nullptr, 1, std::nullopt);
    (void)script->call_function("on_breakpoint", two, &view, 1, std::nullopt);
    (void)script->call_function("on_io_write", two, &view, 1, std::uint16_t{5});
    (void)script->call_function("on_mem_write", three, &view, 1, std::uint16_t{5});
    (void)script->call_function("on_menu_idle", one, &view, 1, std::nullopt);
    (void)script->call_hook("on_interrupt", fields, &view, 1, 9);
    (void)script->call_rst_hook(0x38, fields, &view, 1, 9);
    (void)script->take_log_lines();
    script->requeue_breakpoints();
    // A second load over the first, as `script load` would do.
    (void)load_script(*script, text);
    return 0;
}
