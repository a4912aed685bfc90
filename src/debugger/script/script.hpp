#pragma once
// The script host: one sandboxed Lua interpreter with the program's
// functions, the cells through which scripts leave requests for the
// emulation, and the calls through which the emulation runs a script's hooks.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/repeat_fold.hpp"
#include "common/result.hpp"
#include "debugger/debug_view.hpp"
#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"

namespace debugger::script {

class LuaHost;

// What one run of script code may use.
struct ScriptLimits {
    std::uint64_t operations = 5'000'000;
    std::size_t memory_bytes = std::size_t{256} << 20;
    int call_depth = 64;
    // Wall time of one run, built-in library functions and the compiling of
    // the loaded text or the evaluated expression included.
    std::chrono::milliseconds time{1000};
    // Set when the program is stopping; a run then ends at once.
    const std::atomic<bool>* stop = nullptr;
};

// The machine a run of script code sees, set only while it runs for an event.
struct ScriptContext {
    const DebugView* view = nullptr;
    std::uint32_t frame = 0;
    std::optional<std::uint16_t> line;
};

// The context of the running event on this thread, or null.
const ScriptContext* current_context();

// Sets the context for its lifetime.
class ContextScope {
public:
    explicit ContextScope(const ScriptContext& context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    const ScriptContext* previous_;
};

inline constexpr std::size_t published_message_limit = 32768;
// Log bytes one frame of a script may produce; past them one line says so.
inline constexpr std::size_t log_bytes_per_frame = 64 * 1024;
inline constexpr std::string_view log_suppressed_line = "log output suppressed";

// The lines a script produced since the last flush and where they are published.
struct ScriptLog {
    std::vector<std::string> lines;
    std::string event;
    std::optional<std::uint32_t> frame;
    std::optional<remote::BroadcastSender<remote::ZqpEvent>> sink;
    // What the frame of `budget_frame` (none: loading) has logged so far.
    std::optional<std::uint32_t> budget_frame;
    std::size_t budget_used = 0;

    // Sends one record to the subscribers of the sink; nothing without one.
    void publish(std::string_view text, remote::ZqpEvent::Level level);
};

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, std::size_t limit);

struct MemoryWatch {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    bool operator==(const MemoryWatch&) const = default;
};

struct IoWatch {
    enum class Mode { NotSet, EveryPort, Ports };
    Mode mode = Mode::NotSet;
    std::vector<std::uint16_t> ports;  // in the order given, repeats kept
    bool operator==(const IoWatch&) const = default;
};

struct BreakpointRequest {
    enum class Operation : std::uint8_t { Clear = 0, Set = 1 };
    Operation operation = Operation::Set;
    std::uint16_t address = 0;
    bool operator==(const BreakpointRequest&) const = default;
};

struct MouseRequest {
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::uint8_t buttons = 0;  // bits 0-2
    std::int8_t wheel = 0;
    bool operator==(const MouseRequest&) const = default;
};

// A fault for the receiver of the Next's ESP link.
struct SerialFault {
    enum class Kind { Drop, StallMs, DelayMs, FramingError, Break, Clear };
    Kind kind = Kind::Clear;
    std::uint32_t value = 0;  // count, milliseconds, or 1/0 for Break
    bool operator==(const SerialFault&) const = default;
};

struct PageDeclaration {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint8_t page = 0;
    bool operator==(const PageDeclaration&) const = default;
};
struct PageWithdrawal {
    std::uint16_t start = 0;
    bool operator==(const PageWithdrawal&) const = default;
};
using PageRequest = std::variant<PageDeclaration, PageWithdrawal>;

using Annotation = remote::AssertionInfo;

// The cells shared by the host, its native functions and the emulation.
// Everything here lives on the emulation thread.
struct ScriptShared {
    ScriptLog log_state;
    std::optional<MemoryWatch> mem_watch;
    IoWatch io_watch;
    std::vector<BreakpointRequest> breakpoint_requests;
    std::vector<MouseRequest> mouse_requests;
    std::vector<SerialFault> esp_fault_requests;
    std::vector<PageRequest> page_requests;
    std::optional<Annotation> current_annotation;
    bool stop_requested = false;
    // Set by the headless capture run, the one run that stop() ends.
    bool stop_ends_run = false;
    bool stop_warned = false;

    void set_annotation(std::optional<Annotation> annotation) { current_annotation = std::move(annotation); }
    void set_event(std::string_view name, std::optional<std::uint32_t> frame);
};

// One named integer field of a map argument.
using HookField = std::pair<std::string_view, std::int64_t>;

class Script {
public:
    explicit Script(ScriptLimits limits = {});
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    ScriptShared& shared() { return *shared_; }
    const ScriptShared& shared() const { return *shared_; }

    bool loaded() const { return loaded_env_ != 0; }
    // True once a run of the loaded script met the time bound; until the
    // next load its hooks are not called.
    bool hooks_disabled() const { return hooks_disabled_; }
    // Whether the loaded script defines a function of this name.
    bool defines(std::string_view name) const;
    // The loaded script's functions, in the order they were defined.
    std::vector<std::string> function_names() const;
    // Bit i set when the loaded script defines names[i] (at most 32 names).
    std::uint32_t defined_functions(std::span<const std::string_view> names) const;

    // The value of an expression, evaluated with the loaded script's globals
    // (the base ones without a script), in its display form; or the error text.
    common::Result<std::string> evaluate(std::string_view expression);

    // Hook calls; each gives the lines the hook returned, or one error line.
    std::vector<std::string> call_function(std::string_view name, std::span<const std::int64_t> arguments,
                                           const DebugView* view, std::uint32_t frame,
                                           std::optional<std::uint16_t> line);
    std::vector<std::string> call_hook(std::string_view name, std::span<const HookField> fields,
                                       const DebugView* view, std::uint32_t frame, std::uint16_t line);
    std::vector<std::string> call_rst_hook(std::int64_t vector, std::span<const HookField> fields,
                                           const DebugView* view, std::uint32_t frame, std::uint16_t line);

    // Whether the last hook call failed: its one line is the error line, to
    // be reported, never run as a command.
    bool last_call_failed() const { return last_call_failed_; }

    // Publishes an error text at the error level and gives it back.
    std::string report_error(std::string text);

    // Queues a set request for every breakpoint placed for the script.
    void requeue_breakpoints();
    // Address → id of the execution breakpoints placed on the script's behalf.
    std::unordered_map<std::uint16_t, std::uint16_t> script_breakpoints;

    // The log of the hooks' errors, a run of one repeated error folded.
    common::RepeatFold hook_errors;

    // The lines collected since the last call.
    std::vector<std::string> take_log_lines();
    // The log of the commands the hooks returned, a run of one repeated line folded.
    common::RepeatFold command_log;

private:
    friend common::Result<void> load_script(Script& script, std::string_view text, std::string_view name);

    std::vector<std::string> call(std::string_view name, std::span<const std::int64_t> integers,
                                  std::optional<std::span<const HookField>> fields, const DebugView* view,
                                  std::uint32_t frame, std::optional<std::uint16_t> line);

    // Notes a run that met the time bound: the script's hooks stop being called.
    void check_timed_out();

    ScriptLimits limits_;
    std::unique_ptr<ScriptShared> shared_;
    std::unique_ptr<LuaHost> host_;
    int loaded_env_ = 0;  // registry reference of the loaded script's globals, 0 for none
    bool hooks_disabled_ = false;
    bool last_call_failed_ = false;
};

// The hooks called for the events a machine records (the Next's; the
// classic machines record none).
inline constexpr std::array<std::string_view, 12> kEventHooks{
    "on_nextreg",      "on_io_write",  "on_mem_write", "on_sd_command", "on_io_read", "on_dma_xfer_start",
    "on_dma_xfer_end", "on_interrupt", "on_reti",      "on_paging",     "on_rst",     "on_divmmc",
};

// On a machine that records no events: one warning for each event hook the
// loaded script defines, naming the machine; published like the script's errors.
void warn_event_hooks_unraised(Script& script, std::string_view machine);

// A host with the program's functions registered.
std::unique_ptr<Script> build_script_engine(ScriptLimits limits = {});

// Compiles the text and runs its top level; on failure the previous script
// stays loaded. Error messages place their lines in `name`, the script's file.
common::Result<void> load_script(Script& script, std::string_view text, std::string_view name = "script");

}  // namespace debugger::script
