/*
 * Takes parsed arguments to a running frame loop: it waits out the first-run setup, gathers the
 * desktop's choices, checks ROMs and boot card, builds the machine, loads what the command line
 * named and hands the loop to the run service. With a desktop, a failed check or build is posted
 * in the shared state and an answer polled for; trying again repeats the round with whatever the
 * configuration changed meanwhile. Headless gives up at once. The shared state's mutex guards the
 * exchange with the desktop and is released before every sleep. Files that fail to open once the
 * machine exists are collected and do not end start-up.
 */
#include "frontend/frame_loop/start.hpp"

#include <array>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "debugger/dzrp/commands.hpp"
#include "frontend/audio/alsa_backend.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/config/config.hpp"
#include "frontend/config/folders.hpp"
#include "frontend/frame_loop/desktop_requests.hpp"
#include "frontend/frame_loop/machine_arguments.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/gamepad/background_open.hpp"
#include "frontend/gamepad/mapping.hpp"
#include "frontend/gamepad/sdl_gamepads.hpp"
#include "frontend/headless/state_files.hpp"
#include "frontend/nexload/nexload.hpp"
#include "frontend/run/args.hpp"
#include "frontend/run/rom_files.hpp"
#include "frontend/run/run_options.hpp"
#include "frontend/run/sld_annotations.hpp"
#include "frontend/zqp/script_command.hpp"

namespace frontend::frame_loop {
namespace {

namespace fs = std::filesystem;
using machines::MachineKind;
using Path = std::filesystem::path;
using Sleep = std::function<void(std::chrono::milliseconds)>;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

std::string shown(const Path& path) { return common::shown_path(path); }

// Whether the file system can tell anything about the path (links followed).
bool examinable(const Path& path) {
    // The error_code overload does not throw. An error, such as a folder that may not be searched,
    // gives false just as an absent file does.
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// What stopped a start: the title and body go to the log and the desktop, the page to the desktop
// alone. Preflight names the Media page for card trouble; other failures keep General.
struct Failure {
    std::string title;
    std::string body;
    session::ui_action::PreferencesPage page = session::ui_action::PreferencesPage::General;
};

// The body's lines, trimmed, blank ones dropped, joined by single spaces.
std::string one_line(std::string_view body) {
    std::string joined;
    // Each turn cuts one line off the front; a last line without a newline takes all that remains
    // and ends the loop. "Not found:\n  a.rom\n\nUse Download" becomes "Not found: a.rom Use
    // Download". Only spaces are trimmed, not tabs.
    while (!body.empty()) {
        const auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        const auto first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(' ') - first + 1);
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

void log_start_failure(const Failure& failure) {
    logger()->error("cannot start — {}: {}", failure.title, one_line(failure.body));
}

// Waits while the first-run setup is on screen; false when the program quits.
bool wait_for_setup(session::SharedState& shared, const Sleep& sleep) {
    for (;;) {
        {
            // The lock covers only the check and the message. Holding it through the sleep would
            // keep the desktop from changing these fields, and the sleep that start() passes in
            // locks the same mutex to read start_error.
            std::lock_guard lock(shared.mutex);
            if (!shared.roms_missing) return true;
            shared.start_failed = true;
            shared.start_error = "Setting up Quorlan…";
        }
        sleep(kStartPollInterval);
        std::lock_guard lock(shared.mutex);
        if (shared.quit) return false;
    }
}

// Takes the ROM folder and slot 0 image a first-run download left.
void apply_onboarding_result(session::SharedState& shared, run::Args& args) {
    std::optional<session::OnboardingResult> result;
    {
        // The result is taken out of the shared state, so a later round of build_until_ready does
        // not apply it again. The file check below then runs without the lock.
        std::lock_guard lock(shared.mutex);
        result = session::take(shared.onboarding_result);
    }
    if (!result) return;
    logger()->info("onboarding: applying roms_dir={} sd0={}", shown(result->roms_dir),
                   result->sd0 ? shown(*result->sd0) : "none");
    args.roms_dir = result->roms_dir;
    std::error_code ec;
    // A result whose image is absent or not a regular file empties slot 0, even when the arguments
    // had named a card. The shared path is set to match.
    args.sd0 = result->sd0 && fs::is_regular_file(*result->sd0, ec) ? result->sd0 : std::nullopt;
    std::lock_guard lock(shared.mutex);
    shared.sd_card_paths[0] = args.sd0;
}

// The cards the desktop chose while no machine ran (in Preferences, say)
// are the ones the machine is built with; the queued requests are spent. The
// desktop shows (and keeps at exit) a chosen card once a machine is built
// with it: one that names no file is never kept. Gives the slots whose
// choice goes into the configuration file once the machine is built.
std::array<bool, 2> take_sd_choices(session::SharedState& shared, run::Args& args) {
    std::lock_guard lock(shared.mutex);
    // Reading the flags and resetting them happens under the same lock as emptying both queues, so
    // flags and requests are taken as one consistent set.
    const std::array<bool, 2> to_config = std::exchange(shared.sd_choice_to_config, {});
    for (const session::SdAttachRequest& attach : session::take(shared.sd_attach_queue)) {
        if (attach.slot > 1) continue;
        // The flag for both cards is first spread over the two slots and cleared, so that one slot
        // can then differ. With sd_read_only set and a writable card attached to slot 1, slot 0
        // stays read-only and slot 1 becomes writable; left set, the common flag would still speak
        // for both.
        args.sd0_read_only = args.sd0_read_only || args.sd_read_only;
        args.sd1_read_only = args.sd1_read_only || args.sd_read_only;
        args.sd_read_only = false;
        (attach.slot == 0 ? args.sd0 : args.sd1) = attach.path;
        (attach.slot == 0 ? args.sd0_read_only : args.sd1_read_only) = shared.sd_read_only[attach.slot];
    }
    // Ejects are applied after attaches, so a slot found in both queues ends up empty. The shown
    // path is cleared here at once, whereas an attached card is shown only after a successful
    // build.
    for (const std::uint8_t slot : session::take(shared.sd_eject_queue)) {
        if (slot > 1) continue;
        (slot == 0 ? args.sd0 : args.sd1).reset();
        shared.sd_card_paths[slot].reset();
    }
    return to_config;
}

// The configuration file takes the cards chosen for it, as it would on a
// running machine.
void save_sd_choices(const run::Args& args, const std::array<bool, 2>& to_config) {
    // The path may be empty here: a flagged slot that was ejected passes on no card.
    if (to_config[0]) save_card_choice(0, args.sd0);
    if (to_config[1]) save_card_choice(1, args.sd1);
}

// The cards the machine was built with (the configuration's, read again
// after a failed start) are the ones the desktop shows.
void publish_sd_cards(session::SharedState& shared, const run::Args& args) {
    std::lock_guard lock(shared.mutex);
    // An empty slot leaves the shared path as it was; this function never clears one.
    if (args.sd0) shared.sd_card_paths[0] = args.sd0;
    if (args.sd1) shared.sd_card_paths[1] = args.sd1;
}

// Drops a slot 1 image that is not there; whether one remains.
bool keep_slot1_if_present(run::Args& args) {
    // A missing slot 1 image costs only a warning, unlike slot 0, whose absence stops a Next from
    // starting. Removing it here keeps the build from being given a path that cannot be examined.
    if (args.sd1 && !examinable(*args.sd1)) {
        logger()->warn("SD slot 1 image not found, ignoring: {}", shown(*args.sd1));
        args.sd1.reset();
    }
    return args.sd1.has_value();
}

// Gives the first obstacle found, or none when the build may be tried. ROMs are checked before
// cards, so with both missing the ROMs are reported first. slot1_present changes only the wording
// about a missing boot card.
std::optional<Failure> preflight(const run::Args& args, bool slot1_present) {
    const std::vector<std::string_view> missing = run::missing_roms(args.machine, args.roms_dir);
    if (!missing.empty() && args.headless) {
        return Failure{"Missing ROMs", run::missing_roms_text(args.machine, args.roms_dir, missing)};
    }
    if (!missing.empty()) {
        return Failure{"Missing ROMs",
                       fmt::format("Quorlan can't find the ROM files the {} needs:\n  {}\n\nLooked in:\n  {}\n\nUse "
                                   "Download to fetch a starter set, or set the ROM folder in Preferences.",
                                   machines::display_name(args.machine), fmt::join(missing, ", "),
                                   shown(args.roms_dir))};
    }
    // The other machines need no boot card, so for them the ROM check is the whole test.
    if (args.machine != MachineKind::SpectrumNext) return std::nullopt;
    constexpr auto media = session::ui_action::PreferencesPage::Media;
    if (!args.sd0) return Failure{std::string(kNoBootCardTitle), no_boot_card_text(slot1_present), media};
    if (!examinable(*args.sd0)) {
        return Failure{"SD card not found",
                       fmt::format("The Next's SD boot card (slot 0) wasn't found:\n  {}\n\nUse Download to fetch one, "
                                   "or fix the path in Preferences.",
                                   shown(*args.sd0)),
                       media};
    }
    return std::nullopt;
}

// Steps 3 to 7 until a machine is built; none when start-up gives up.
std::optional<run::BuiltMachine> build_until_ready(session::SharedState& shared, run::Args& args,
                                                   const StartServices& services) {
    for (;;) {
        // The order decides who wins: the downloaded card goes in first, then cards picked on the
        // desktop replace it. Both are looked at again every round, so choices made while a
        // failure was on screen count in the next try.
        apply_onboarding_result(shared, args);
        const std::array<bool, 2> to_config = take_sd_choices(shared, args);
        save_read_only_choices(shared);
        const bool slot1_present = keep_slot1_if_present(args);
        std::optional<Failure> failure = preflight(args, slot1_present);
        if (!failure) {
            {
                // The title of an earlier failure is cleared before the next build is tried.
                std::lock_guard lock(shared.mutex);
                shared.start_error.clear();
            }
            // The bare true is the build service's open_audio argument.
            auto built = services.build(args.machine, args.tape, true, args.wav, args.roms_dir, args.sd0, args.sd1,
                                        run::sd_read_only_bits(args));
            if (built) {
                // Nothing is written to the configuration or shown as inserted until the build has
                // succeeded, so a ROM folder or card that failed is not kept by these calls.
                run::persist_roms_dir(args);
                publish_sd_cards(shared, args);
                save_sd_choices(args, to_config);
                return std::move(built).value();
            }
            failure = Failure{"Couldn't start the machine",
                              fmt::format("Quorlan couldn't start the {} machine:\n\n{}", machines::short_name(args.machine),
                                          built.error().to_string())};
        }
        // Headless has no desktop to answer the question below, and waiting for one would not end.
        if (args.headless) {
            log_start_failure(*failure);
            return std::nullopt;
        }
        // Read before the wait, so that comparing it with the file afterwards shows what was
        // changed during the wait. Without this copy, a retry could not tell a new setting from an
        // old one that the command line had overridden.
        const config::Config before = config::Config::load();
        if (wait_after_start_failure(shared, failure->title, failure->body, services.sleep, failure->page)) {
            return std::nullopt;
        }
        reload_setup_from_config(args, before);
    }
}

// A file of the command line that did not open: logged, and kept for the
// desktop's message.
void note_unopened(std::vector<Unopened>& unopened, const Path& path, const common::Error& error) {
    logger()->error("{}", error.to_string());
    // The message names the file: a context naming it again is left out.
    unopened.push_back({path, error.cause() != nullptr ? *error.cause() : error});
}

void restore_savestate(machines::Machine& machine, const Path& path, std::vector<Unopened>& unopened) {
    // A savestate that fails to load is noted, and start-up goes on with the machine.
    if (auto loaded = run::restore_savestate(machine, path); !loaded) {
        note_unopened(unopened, path, loaded.take_error());
        return;
    }
    logger()->info("loaded savestate {}", shown(path));
}

// The --load programs: at once when the machine can take them now, else left
// pending for the frame loop.
void start_programs(FrameLoop& loop, const run::Args& args, std::vector<Unopened>& unopened) {
    // The caller must have checked that args.load is set.
    const Path& program = *args.load;
    machines::Machine& machine = *loop.machine;
    // The command line warned that a savestate leaves the programs aside.
    if (args.loadstate) return;
    // None the machine would refuse waits for the Next's boot.
    if (auto usable = nexload::check_programs(args.machine, program, args.load_rest); !usable) {
        note_unopened(unopened, program, usable.take_error());
        return;
    }
    // These machines need no boot before a load: the program is injected right away, and neither
    // the boot cache nor load_with is used.
    if (args.machine != MachineKind::SpectrumNext) {
        if (auto loaded = nexload::nexload_load(machine, program, {}, args.load_rest, nexload::Route::Inject);
            !loaded) {
            note_unopened(unopened, program,
                          loaded.take_error().context("--load: loading " + shown(program) + " failed"));
            return;
        }
        logger()->info("--load: loaded {}", shown(program));
        return;
    }
    // A cached boot state stands in for booting, so the program can start now. Without a key, or
    // when the state cannot be applied, control falls through to the pending load below.
    if (loop.boot_cache_key && boot_state::apply(machine, *loop.boot_cache_key)) {
        machine.set_keyboard(session::kAllKeysUp);
        auto loaded = nexload::nexload_load(machine, program, args.load_with, args.load_rest,
                                            static_cast<nexload::Route>(args.nex_route));
        if (loaded) {
            logger()->info("--load: {} started from the cached boot state{}", shown(program),
                           nexload::legacy_snapshot_note(machine, program));
        } else {
            note_unopened(unopened, program,
                          loaded.take_error().context("--load: loading " + shown(program) + " failed"));
        }
        // This return covers a failed load as well: once the cached state is in, a program that
        // failed is noted and not queued for another try.
        return;
    }
    logger()->info("--load: booting NextZXOS, then loading {} once it settles", shown(program));
    // The wait for the boot has a bound in frames: the one given on the command line, else a
    // default that depends on whether the machine runs at maximum speed.
    loop.pending_load = PendingLoad{.path = program, .boot = {.bound = args.max_boot_frames.value_or(nexload::default_boot_frames(args.max_speed))}};
}

void load_script_file(FrameLoop& loop, const Path& path, std::vector<Unopened>& unopened) {
    auto bytes = common::read_file(path);
    // A read error and a script error end in the same result, so one check below handles both, and
    // the context added there names the file in either case.
    common::Result<void> loaded =
        bytes ? debugger::script::load_script(
                    *loop.script, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                    path.filename().string())
              : common::Result<void>(bytes.take_error());
    if (!loaded) {
        note_unopened(unopened, path, loaded.take_error().context("script: load " + shown(path) + " failed"));
        return;
    }
    logger()->info("script: loaded {} [{}]", shown(path),
                   debugger::dzrp::escape_text(fmt::format("{}", fmt::join(loop.script->function_names(), ", "))));
    zqp::warn_unraised_hooks(*loop.script, *loop.machine);
    zqp::apply_script_breakpoints(*loop.script, *loop.machine, loop.session);
    // Reached only after a load without error; the PC history is switched on if the engine then
    // reports a loaded script.
    if (loop.script->loaded()) loop.machine->set_pc_history(true);
}

// Logs what an opened gamepad library found.
void report_gamepads(gamepad::GamepadSource* pads) {
    // A null source means the library could not be opened, which is logged as information and does
    // not stop anything.
    if (pads == nullptr) {
        logger()->info("gamepad: controller subsystem unavailable (none mapped)");
        return;
    }
    pads->refresh();
    if (pads->count() == 0) {
        logger()->info("gamepad: no controllers detected");
        return;
    }
    // Only the first two pads have a port. The index is tested before the table is read, so with
    // three pads the third is logged as "unmapped".
    constexpr std::string_view ports[] = {"Kempston 1 ($1F)", "Kempston 2 ($37)"};
    for (std::size_t i = 0; i < pads->count(); ++i) {
        logger()->info("gamepad: detected '{}' → {}", pads->pad(i).name(), i < 2 ? ports[i] : "unmapped");
    }
}

// The library opens beside the first frames, which run without pads.
void open_gamepads(FrameLoop& loop, const run::Args& args, const StartServices& services) {
    loop.gamepads.controller = args.controller;
    loop.gamepads.default_bindings = gamepad::default_gamepad_bindings();
    // The lambda holds its own copy of the open function, as it may run on after this call has
    // returned. The report is made inside it, before the pads are handed over, so start-up does
    // not wait for it.
    loop.gamepads.library = gamepad::open_in_background([open = services.open_gamepads] {
        auto pads = open();
        report_gamepads(pads.get());
        return pads;
    });
}

}  // namespace

std::string no_boot_card_text(bool slot1_present) {
    constexpr std::string_view slot1_note =
        "\n\n(A card in slot 1 alone won't boot — the bootable card must go in slot 0.)";
    return fmt::format("The ZX Spectrum Next boots from an SD card in slot 0 (drive C:), but none is set.{}\n\nUse "
                       "Download to fetch a starter card, or set one in Preferences.",
                       slot1_present ? slot1_note : "");
}

// The real services for the steps up to the first frame. Neither run nor answer_without_machine is
// named here; start() tests the second before calling it, but calls run without a test.
StartServices StartServices::host() {
    return StartServices{
        .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        .build =
            [](MachineKind kind, const std::optional<Path>& tape, bool open_audio, const std::optional<Path>& wav,
               const Path& rom_dir, const std::optional<Path>& sd0, const std::optional<Path>& sd1,
               std::uint16_t sd_read_only) {
                return run::build_machine(kind, tape, open_audio, wav, rom_dir, sd0, sd1, sd_read_only);
            },
        .open_gamepads = [] { return gamepad::open_sdl_gamepads(); },
    };
}

// Posts the failure and blocks until the desktop answers or quits. True means give up, false means
// try again; quitting counts as giving up.
bool wait_after_start_failure(session::SharedState& shared, const std::string& title, const std::string& body,
                              const Sleep& sleep, session::ui_action::PreferencesPage page) {
    log_start_failure(Failure{title, body});
    {
        std::lock_guard lock(shared.mutex);
        shared.start_failed = true;
        shared.start_error = title;
        shared.start_failure_paths = std::pair(title, body);
        shared.start_failure_page = page;
        // An answer left from an earlier failure would otherwise be taken at the first poll,
        // before the user had seen this one.
        shared.start_failure_answer.reset();
    }
    for (;;) {
        sleep(kStartPollInterval);
        std::lock_guard lock(shared.mutex);
        // Quit is looked at before the answer, so it wins when both are present.
        if (shared.quit) return true;
        // false: try again, true: give up.
        if (const std::optional<bool> give_up = session::take(shared.start_failure_answer)) {
            // Only an answer clears the posted message; on quit it stays in place.
            shared.start_failure_paths.reset();
            return *give_up;
        }
    }
}

// Only settings that differ between the two readings reach the arguments. If the command line gave
// sd0 as a.img and the file said b.img before and after, a.img stays; if the file now says c.img,
// c.img is used; if its entry is gone, slot 0 becomes empty. A removed ROM folder falls back to
// the default data folder.
void reload_setup_from_config(run::Args& args, const config::Config& before) {
    const config::Config config = config::Config::load();
    if (config.roms_dir != before.roms_dir) args.roms_dir = config.roms_dir.value_or(config::default_data_dir());
    if (config.paths.sd0 != before.paths.sd0) args.sd0 = config.paths.sd0;
    if (config.paths.sd1 != before.paths.sd1) args.sd1 = config.paths.sd1;
}

// Returns true when the program quits during setup or a desktop user gives up, false when a
// headless start fails; after a run, the result of report_not_written decides.
bool start(std::shared_ptr<session::SharedState> shared, run::Args args,
           debugger::remote::RequestReceiver<debugger::remote::DzrpRequest> dzrp_requests,
           debugger::remote::BroadcastSender<debugger::remote::StopEvent> stop_events,
           debugger::remote::RequestReceiver<debugger::remote::ZqpRequest> zqp_requests,
           debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> zqp_events,
           debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> script_events,
           const StartServices& services) {
    {
        std::lock_guard lock(shared->mutex);
        shared->start_failed = true;
        shared->start_error.clear();
    }
    // The debug servers answer while start-up waits for the desktop.
    StartServices waiting = services;
    // This wrapper refers to the request receivers, args and shared by reference. It may be called
    // only until they are moved into the loop further down.
    waiting.sleep = [&](std::chrono::milliseconds duration) {
        if (services.answer_without_machine) {
            WaitingClients clients{dzrp_requests, zqp_requests, args.machine, {}};
            {
                // Only the copy of the message is made under the lock, so the clients are answered
                // with the mutex free.
                std::lock_guard lock(shared->mutex);
                clients.waiting_for = shared->start_error;
            }
            services.answer_without_machine(clients);
        }
        services.sleep(duration);
    };
    if (!wait_for_setup(*shared, waiting.sleep)) return true;
    const bool headless = args.headless;
    std::optional<run::BuiltMachine> built = build_until_ready(*shared, args, waiting);
    if (!built) return !headless;

    FrameLoop loop;
    loop.machine = std::move(built->machine);
    loop.machine_extras = MachineExtras{std::move(built->audio_output), built->sample_rate};
    loop.machine_kind = args.machine;
    machines::Machine& machine = *loop.machine;
    std::vector<Unopened> unopened;
    // A tape failure presupposes a tape argument, which is read here without a check. The machine
    // runs on without the tape.
    if (built->tape_failure) unopened.push_back({*args.tape, *built->tape_failure});

    if (args.tape_mode) {
        machine.set_tape_mode(static_cast<std::uint8_t>(*args.tape_mode));
        loop.chosen_tape_mode = *args.tape_mode == spectrum::TapeMode::Real;
    }
    if (auto applied = run::setup_esp_and_traces(machine, run::run_options(args), loop.machine_extras.sample_rate);
        !applied) {
        // A failure in this set-up is logged only; the machine still starts.
        logger()->error("{}", applied.error().to_string());
    }
    // The command line refused malformed scripts.
    if (args.keys) {
        if (auto keys = headless::parse_keys_script(*args.keys)) loop.key_script = std::move(*keys);
    }
    if (args.mouse) {
        if (auto mouse = headless::parse_mouse_script(*args.mouse)) loop.mouse_script = std::move(*mouse);
    }
    // The savestate goes in before the programs and before the frame count is read for the
    // warnings below, so those see the count as the loads left it.
    if (args.loadstate) restore_savestate(machine, *args.loadstate, unopened);
    if (!args.no_boot_cache) {
        // The key must be in the loop before start_programs, which looks for a cached boot state
        // with it. Left empty, a Next boots in full.
        loop.boot_cache_key =
            boot_state::cache_key(args.machine, args.roms_dir, {args.sd0, args.sd1}, run::boot_settings(args));
    }
    if (args.load) start_programs(loop, args, unopened);
    headless::warn_if_behind(loop.key_script.value_or(headless::KeyScript{}),
                             loop.mouse_script.value_or(headless::MouseScript{}), machine.frame_count());
    run::warn_if_trace_behind(machine, run::run_options(args), machine.frame_count());

    {
        std::lock_guard lock(shared->mutex);
        shared->current_machine = args.machine;
        shared->cursor_mode = args.machine == MachineKind::SpectrumNext ? session::CursorMode::NextNavigation
                                                                        : session::CursorMode::SinclairJoystick;
    }
    run::arm_sld_annotations(machine, loop.session);
    // The engine keeps the address of the stopping flag. It stays valid when shared is moved
    // below, since that moves the pointer and not the state, and the loop then holds the state.
    loop.script = debugger::script::build_script_engine({.stop = &shared->stopping});
    loop.script->shared().log_state.sink = script_events;
    if (args.script) load_script_file(loop, *args.script, unopened);

    open_gamepads(loop, args, services);

    // The parameters are moved only now because the steps above still read them. From here on
    // loop.args and loop.shared must be used; args and shared no longer hold their values.
    loop.shared = std::move(shared);
    loop.dzrp_requests = std::move(dzrp_requests);
    loop.stop_events = std::move(stop_events);
    loop.zqp_requests = std::move(zqp_requests);
    loop.zqp_events = std::move(zqp_events);
    // Set one second back, so the loop does not begin with debug activity stamped as of this
    // moment.
    loop.last_debug_activity = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    loop.args = std::move(args);
    if (loop.args.machine == MachineKind::SpectrumNext) tell_if_cards_copy_on_write(loop);
    // Headless has no desktop to show these to; each was logged when noted, except a tape failure,
    // which is only collected here.
    if (!loop.args.headless) post_unopened(loop, unopened);
    services.run(loop);
    // A headless server ends when it is stopped, by SIGINT, SIGTERM or SIGHUP alike.
    if (loop.args.headless && loop.machine) {
        for (const common::Error& failure : headless::write_state_files(*loop.machine, loop.args)) {
            logger()->error("{}", failure.to_string());
        }
    }
    return report_not_written(loop);
}

}  // namespace frontend::frame_loop
