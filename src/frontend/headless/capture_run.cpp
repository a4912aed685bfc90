/*
 * Runs a machine for a given number of frames and writes the outputs the arguments ask for, such
 * as savestates, a video or a screenshot. One CaptureRun does it in three steps: prepare() builds
 * and loads, run_frames() feeds input and serves breakpoints and script events, write_outputs()
 * saves and reports. The steps share the machine, the debug session, the script and the sets of
 * hits gathered on the way, which the closing reports read. The caller's stop flag is looked at
 * between frames and handed to the boot and the script engine.
 */
#include "frontend/headless/capture_run.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/png_screenshot.hpp"
#include "capture/video_encoder.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "debugger/script/script.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/headless/input_script.hpp"
#include "frontend/headless/run_reports.hpp"
#include "frontend/headless/state_files.hpp"
#include "frontend/nexload/boot_watch.hpp"
#include "frontend/nexload/nexload.hpp"
#include "frontend/run/args.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/run/rom_files.hpp"
#include "frontend/run/run_options.hpp"
#include "frontend/run/sld_annotations.hpp"
#include "frontend/run/sld_freshness.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/zqp/events/events.hpp"
#include "frontend/zqp/script_command.hpp"

namespace frontend::headless {
namespace {

using run::Args;
using common::Error;
using common::Result;
using machines::Machine;
using machines::MachineKind;
using Path = std::filesystem::path;

namespace events = zqp::events;

constexpr std::uint32_t kWavSampleRate = 44100;
constexpr std::uint32_t kKeyFrames = 12;        // the --auto-keys window
constexpr std::uint32_t kSelectDelay = 600;     // the --select window, after the first
// A key is down where its bit is 0, so eight bytes of 0xFF mean that nothing is pressed.
constexpr std::array<std::uint8_t, 8> kAllKeysUp{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

const common::log::Logger& events_logger() {
    static const common::log::Logger instance = common::log::get("frontend::zqp::events");
    return instance;
}

std::string shown(const Path& path) { return common::shown_path(path); }

template <typename T>
T saturate(std::int64_t value) {
    // Clamps to T's range where a plain cast would wrap: 200 becomes 127 as an int8_t.
    return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// ENTER pulses of --auto-keys: down where ⌊F / 3⌋ is even inside the window.
bool auto_enter(std::uint32_t frame, std::uint64_t first) {
    // The phase follows the frame number, not `first`: with first at 100 the window is 100 to 111,
    // and ENTER is down in frames 102 to 104 and 108 to 110. `first` has 64 bits so that adding
    // the window length cannot wrap.
    return frame >= first && frame < first + kKeyFrames && (frame / 3) % 2 == 0;
}

class CaptureRun {
public:
    // `stop` may be null. It is borrowed, not owned, and has to stay valid for the whole run.
    CaptureRun(Args args, const std::atomic<bool>* stop) : args_(std::move(args)), stop_(stop) {}

    Result<void> run() {
        if (auto prepared = prepare(); !prepared) {
            // A later step of prepare() can fail when the video has already begun. The result of
            // ending it is dropped, because the preparation's error is the one to report.
            if (encoder_) (void)encoder_->finish(capture::FrameChannel::Ending::abandoned);
            return prepared;
        }
        // With zero frames asked for, the loop is skipped and the outputs show the machine as it
        // was prepared.
        if (args_.screenshot_frames > 0) {
            const FramesEnd end = run_frames();
            // Comes before the endings are told apart, so that it happens for all three.
            events::end_folded_runs(*script_);
            // Without a video, or with one that could not be kept, this passes false; --video is
            // then named as unwritten if it was given.
            if (end == FramesEnd::stopped) return interrupted(encoder_ && end_interrupted_video());
            if (end == FramesEnd::video_failed) return failed_video();
        }
        if (auto written = write_outputs(); !written) return written;
        // The sources that could be created and written have recorded; the run still fails.
        if (auto finished = built_.machine->finish_wav_sources(); !finished && !wav_sources_failure_) {
            // An error from starting the recordings came first and is kept in preference to one
            // from finishing them.
            wav_sources_failure_ = finished.take_error();
        }
        if (wav_sources_failure_) return Error("--wav-sources", std::move(*wav_sources_failure_));
        return {};
    }

private:
    // Brings the machine to the point where the first captured frame can run. The order matters:
    // the savestate or program is in place before the input scripts are checked against the frame
    // counter, and the script comes last, when the machine it sets breakpoints on is complete. A
    // failing step ends the run, except the start of the per-source recordings, whose error is
    // kept for later.
    Result<void> prepare() {
        // The tape and the SLD files are loaded here, so that their failures end the run.
        if (const auto missing = run::missing_roms(args_.machine, args_.roms_dir); !missing.empty()) {
            return Error(run::missing_roms_text(args_.machine, args_.roms_dir, missing));
        }
        if (args_.machine == MachineKind::SpectrumNext && !args_.sd0) {
            // The boot ROM then stops at its SD card error, and a --load runs without NextZXOS.
            logger()->warn("the Next has no card in slot 0, so NextZXOS cannot start — pass --sd <path.img>");
        }
        auto built = run::build_machine(args_.machine, std::nullopt, false, args_.wav, args_.roms_dir, args_.sd0,
                                        args_.sd1, run::sd_read_only_bits(args_));
        if (!built) return built.take_error();
        // Reached once the machine has been built with this directory, so a failed build does not
        // get this far.
        run::persist_roms_dir(args_);
        built_ = std::move(built).value();
        Machine& machine = *built_.machine;
        if (args_.tape) {
            if (auto inserted = machine.insert_tape(*args_.tape); !inserted) {
                return Error("failed to load tape " + shown(*args_.tape), inserted.take_error());
            }
        }

        // The per-source recordings start below, once the machine's sound is configured.
        run::RunOptions options = run::run_options(args_);
        options.wav_sources.reset();
        options.cue_tape = true;
        // Takes the SLD paths out of the options, so the set-up below sees none and they are
        // loaded by the freshness check, whose failure is returned.
        const std::vector<Path> slds = std::exchange(options.sld, {});
        if (auto set_up = run::setup_esp_and_traces(machine, options, built_.sample_rate); !set_up) return set_up;
        if (!slds.empty()) {
            if (auto loaded = run::check_sld_freshness(machine, slds, options.program); !loaded) return loaded;
        }

        if (args_.video) {
            const auto [width, height] = machine.frame_size();
            const std::uint32_t lines = machine.kind() == MachineKind::SpectrumNext ? 2 : 1;
            auto encoder = capture::VideoEncoder::start(*args_.video, static_cast<std::uint32_t>(width),
                                                        static_cast<std::uint32_t>(height), lines,
                                                        args_.screenshot_frames);
            if (!encoder) return encoder.take_error();
            // From here on each way out of the run has to finish the encoder with a fitting
            // ending.
            encoder_.emplace(std::move(encoder).value());
        }

        if (args_.loadstate) {
            if (auto loaded = run::restore_savestate(machine, *args_.loadstate); !loaded) return loaded;
            logger()->info("loaded savestate {} (frame counter resumes at {})", shown(*args_.loadstate),
                           machine.frame_count());
        }

        if (args_.wav_sources) {
            (void)machine.configure_audio(kWavSampleRate);  // nothing plays the sound
            if (auto started = machine.start_wav_sources(*args_.wav_sources); !started) {
                // Kept, not returned: the frames still run and the other outputs are still
                // written, and run() reports this at the end.
                wav_sources_failure_ = started.take_error();
            }
        }

        // A restored savestate takes the place of loading: with both options given, the program is
        // not loaded here.
        if (args_.load && !args_.loadstate) {
            if (auto loaded = load_programs(); !loaded) return loaded;
        }

        // Without the option an empty script stands in, so the error check below passes and the
        // later steps need no special case.
        auto keys = args_.keys ? parse_keys_script(*args_.keys) : KeyScript{};
        if (!keys) return Error("--keys", keys.take_error());
        auto mouse = args_.mouse ? parse_mouse_script(*args_.mouse) : MouseScript{};
        if (!mouse) return Error("--mouse", mouse.take_error());
        // Compares with the counter as it stands after a restore or a boot. Script frames are
        // absolute, so after a savestate from frame 5000 an entry for frame 10 is already behind.
        warn_if_behind(*keys, *mouse, machine.frame_count());
        run::warn_if_trace_behind(machine, options, machine.frame_count());
        scripted_ = ScriptedInput(std::move(*keys), std::move(*mouse));

        run::arm_sld_annotations(machine, session_);

        // Built even without --script, so script_ is not null once prepare() has succeeded;
        // loaded() tells whether there is a script to call.
        script_ = debugger::script::build_script_engine({.stop = stop_});
        // Makes the script's stop() end the run; run_frames() looks for the request after each
        // frame.
        script_->shared().stop_ends_run = true;
        if (args_.script) {
            auto text = common::read_file(*args_.script);
            if (!text) return text.take_error().context("--script " + shown(*args_.script));
            // A view into `text`, which lives to the end of this block and so outlasts the load.
            const std::string_view source(reinterpret_cast<const char*>(text->data()), text->size());
            if (auto loaded = debugger::script::load_script(*script_, source, args_.script->filename().string());
                !loaded) {
                return Error("script load failed: " + loaded.error().to_string());
            }
            logger()->info("script: loaded {} [{}]", shown(*args_.script), fmt::join(script_->function_names(), ", "));
            zqp::warn_unraised_hooks(*script_, machine);
            machine.set_pc_history(true);
            zqp::apply_script_breakpoints(*script_, machine, session_);
        }
        return {};
    }

    // Every program is checked first, so that none the machine would refuse
    // waits for the Next's boot.
    Result<void> load_programs() {
        Machine& machine = *built_.machine;
        const Path& program = *args_.load;
        if (auto usable = nexload::check_programs(machine.kind(), program, args_.load_rest); !usable) return usable;
        // The Next goes through its system's boot first; the other machines take the file directly
        // as a snapshot.
        if (machine.kind() == MachineKind::SpectrumNext) return boot_and_load(program);
        if (auto loaded = machine.load_snapshot_file(program); !loaded) {
            return std::move(loaded).context("--load " + shown(program));
        }
        logger()->info("--load: loaded {}", shown(program));
        return nexload::load_further_files(machine, args_.load_rest);
    }

    // Boots NextZXOS to its idle browser, or restores the cached boot, then
    // loads the program.
    Result<void> boot_and_load(const Path& program) {
        Machine& machine = *built_.machine;
        // Stays empty when the cache is turned off, and then a boot is neither looked up nor
        // stored. Otherwise it is made from the machine kind, the ROM directory, both cards and
        // the boot settings.
        std::optional<std::uint64_t> key;
        if (!args_.no_boot_cache) {
            key = boot_state::cache_key(machine.kind(), args_.roms_dir, {args_.sd0, args_.sd1},
                                        run::boot_settings(args_));
        }
        if (key && boot_state::apply(machine, *key)) {
            // The program starts with no key held, here as after a full boot below.
            machine.set_keyboard(kAllKeysUp);
            if (auto loaded = load_next_program(program); !loaded) return loaded;
            logger()->info("--load: {} started from the cached boot state{}", shown(program),
                           nexload::legacy_snapshot_note(machine, program));
            return {};
        }
        const auto frames =
            nexload::boot_until_idle(
            machine, args_.max_boot_frames.value_or(nexload::default_boot_frames(args_.max_speed)), stop_);
        // No frame count means that the boot was stopped. run() then abandons the encoder, so the
        // video counts as unwritten.
        if (!frames) return interrupted(false);
        // Saved before the program is loaded, so the cached state holds just the boot and serves
        // other programs too. A state that cannot be saved is passed over: the run goes on without
        // a cache entry.
        if (key) {
            if (auto state = machine.save_state(false)) boot_state::store(*key, *state);
        }
        machine.set_keyboard(kAllKeysUp);
        if (auto loaded = load_next_program(program); !loaded) return loaded;
        logger()->info("--load: loaded after {} boot frames{}", *frames, nexload::legacy_snapshot_note(machine, program));
        return {};
    }

    Result<void> load_next_program(const Path& program) {
        return nexload::nexload_load(*built_.machine, program, args_.load_with, args_.load_rest,
                                     static_cast<nexload::Route>(args_.nex_route));
    }

    // Bundles what hooks and commands work on; the script is null when none is loaded.
    // requested_machine_ goes in too, and run_frames() later looks there for a request to switch
    // machines.
    zqp::CommandContext context() {
        return zqp::CommandContext{*built_.machine, session_, script_->loaded() ? script_.get() : nullptr,
                                   requested_machine_, run::arm_sld_annotations};
    }

    enum class FramesEnd { done, stopped, video_failed };

    // Until the last frame, the script's stop() or `stop_`, or until the
    // video takes no more frames: it failed, and running on would not mend it.
    FramesEnd run_frames() {
        Machine& machine = *built_.machine;
        for (;;) {
            // Read before a frame starts, so a stop never leaves one half run. Relaxed order is
            // enough, as the flag guards no other data.
            if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return FramesEnd::stopped;
            // Taken before the machine runs: the input scripts are looked up by this number, and
            // complete_frame() knows the frame is over when the counter has moved off it.
            const std::uint32_t frame = machine.frame_count();
            std::array<std::uint8_t, 8> rows = keyboard(frame);
            // Adds to the rows from the input script or the automatic keys, so it must come after
            // keyboard() and before the machine gets them.
            session::press_held_keys(session_.key_hold, rows);  // a script's `key` line
            machine.set_keyboard(rows);
            send_mouse(frame);
            if (script_->loaded()) events::arm_event_hooks(*script_, machine);

            const auto start = std::chrono::steady_clock::now();
            // May return early, at a break; complete_frame() then runs the rest of the frame.
            machine.run_frame();
            if (requested_machine_) {
                // The exchange empties the request, so each one is warned about once and the run
                // stays on its machine.
                logger()->warn("machine {}: a --screenshot capture cannot switch machines",
                               machines::label(*std::exchange(requested_machine_, std::nullopt)));
            }
            // Counts the frames of this run, unlike the machine's counter, which a savestate
            // moves: restored at frame 5000 with 100 frames asked for, the loop runs 5000 to 5099.
            ++executed_;
            complete_frame(frame);
            // The time covers the machine and the hits and events served within the frame, but not
            // the video encoder.
            session_.record_frame_time(std::chrono::steady_clock::now() - start);
            nexload::report_status(machine, nexload_status_);
            // Sent before the script's hooks, so the video includes the frame in which a hook
            // stops the run.
            if (encoder_ && !encoder_->send_frame(machine.framebuffer())) return FramesEnd::video_failed;

            if (script_->loaded()) {
                zqp::CommandContext hooks = context();
                events::call_frame_hook(hooks, nullptr);
                events::check_idle(idle_, hooks, nullptr);
                // Tested after the frame hook and the idle check, so a stop() from either, or from
                // an event during the frame, takes effect now. It counts as done, not stopped: the
                // outputs are still written.
                if (script_->shared().stop_requested) {
                    logger()->info("script: stop() ended the run at frame {}", machine.frame_count());
                    stopped_by_script_ = true;
                    return FramesEnd::done;
                }
            }
            if (executed_ == args_.screenshot_frames) return FramesEnd::done;
        }
    }

    // A stop during the capture keeps the frames recorded so far as the
    // video; false when it could not be kept.
    bool end_interrupted_video() {
        // Ends the video at the frames it has. A failure is logged here because the run's own
        // error will just name the video as unwritten.
        if (auto ended = encoder_->finish(capture::FrameChannel::Ending::cut_short); !ended) {
            logger()->error("video {}: {}", shown(*args_.video), ended.error().to_string());
            return false;
        }
        logger()->info("video: interrupted; saved the {} frames recorded to {}", encoder_->frames_sent(),
                       shown(*args_.video));
        return true;
    }

    // The error of a run that a stop ended, naming each output left unwritten.
    Error interrupted(bool video_kept) const { return not_written("interrupted", !video_kept); }

    // The error of a run that its video stopped, a few frames after the
    // failed write; a file the video would have replaced is kept.
    Error failed_video() {
        auto ended = encoder_->finish(capture::FrameChannel::Ending::abandoned);
        // Uses the encoder's own error if ending it gives one, and a general text if not.
        Error failure = ended ? Error("the video writer ended early") : ended.take_error();
        // executed_ already includes the frame that the encoder refused.
        const std::string video = fmt::format("--video {} (stopped after {} frames)", shown(*args_.video), executed_);
        // The video is in the reason already, so it is left out of the list of unwritten outputs.
        return not_written(Error(video, std::move(failure)).to_string(), false);
    }

    // `reason`, followed by the outputs left unwritten.
    Error not_written(std::string reason, bool with_video) const {
        // Lists just the options that were given. A stop with --savestate and --screenshot reads
        // "interrupted; not written: " and then both with their paths, separated by a comma; with
        // none given the reason stands alone.
        std::vector<std::string> unwritten;
        const auto add = [&](std::string_view option, const std::optional<Path>& path) {
            if (path) unwritten.push_back(fmt::format("{} {}", option, shown(*path)));
        };
        add("--savestate", args_.savestate);
        add("--savestate-raw", args_.savestate_raw);
        add("--state-json", args_.state_json);
        if (with_video) add("--video", args_.video);
        add("--screenshot", args_.screenshot);
        if (unwritten.empty()) return Error(std::move(reason));
        return Error(fmt::format("{}; not written: {}", reason, fmt::join(unwritten, ", ")));
    }

    std::array<std::uint8_t, 8> keyboard(std::uint32_t frame) const {
        // A key script replaces the automatic ENTER pulses entirely; --load turns them off as
        // well.
        if (args_.keys) return scripted_.keyboard(frame);
        std::array<std::uint8_t, 8> rows = kAllKeysUp;
        if (args_.auto_keys && !args_.load) {
            const std::uint32_t first = *args_.auto_keys;
            // The second window opens 600 frames after the first: with first at 100 it covers 700
            // to 711. The sum is made in 64 bits, as it could wrap in 32.
            const bool select = args_.select && auto_enter(frame, std::uint64_t{first} + kSelectDelay);
            // Clears bit 0 of row 6, turning 0xFF into 0xFE: ENTER is down and the other keys stay
            // up.
            if (auto_enter(frame, first) || select) rows[6] &= 0xFE;
        }
        return rows;
    }

    // Joins the scripted movement with the one queued in the session. The sums are made in 64 bits
    // and then clamped, so 32000 + 1000 arrives as 32767, and the excess is dropped.
    void send_mouse(std::uint32_t frame) {
        const MouseFrame scripted = args_.mouse ? scripted_.mouse(frame) : MouseFrame{};
        session::MousePending& queued = session_.mouse_pending;
        const auto dx = saturate<std::int16_t>(std::int64_t{scripted.dx} + queued.dx);
        const auto dy = saturate<std::int16_t>(std::int64_t{scripted.dy} + queued.dy);
        const auto wheel = saturate<std::int8_t>(std::int64_t{scripted.wheel} + queued.wheel);
        // Movement is used up once sent, or it would repeat each frame. The queued buttons stay,
        // since they are a state that lasts until changed.
        queued.dx = queued.dy = queued.wheel = 0;
        built_.machine->mouse_input(dx, dy, static_cast<std::uint8_t>(scripted.buttons | queued.buttons), wheel);
    }

    // Serves break hits and script events until the frame has run to its end.
    void complete_frame(std::uint32_t frame) {
        Machine& machine = *built_.machine;
        // Each round serves a waiting hit, then the script events, and then looks at the counter.
        // If it still reads `frame`, the machine had stopped part way and runs on; with three
        // breaks in a frame this goes round until the last stretch reaches the end. Events are
        // dispatched at least once a frame, even without a hit.
        for (;;) {
            if (const auto hit = machine.take_break_hit()) {
                // One stop can stand for several breakpoints, and each is served on its own.
                for (const debugger::BreakHit& reached : machines::breakpoints_reached(machine, *hit)) {
                    serve_hit(reached);
                }
            }
            zqp::CommandContext hooks = context();
            events::dispatch_events(hooks, nullptr);
            if (machine.frame_count() != frame) return;
            machine.run_frame();
        }
    }

    // Handles one breakpoint hit: notes it for the closing reports, carries out its actions, and
    // then, if the hit counts, records a failure and calls the script's breakpoint hook. A failure
    // does not end the run.
    void serve_hit(const debugger::BreakHit& hit) {
        Machine& machine = *built_.machine;
        session::HitOutcome outcome = session_.lookup_hit(hit.id, machine);
        // Noted before the outcome is looked at, so a claim counts as checked whether it held or
        // failed.
        if (const std::string* claim = claim_text(session_, hit.id)) {
            std::uint16_t offset = 0;
            if (hit.kind == debugger::BreakKind::ExecutePaged) offset = hit.b;
            // Keeps the offset within an 8 KiB page: address 0xA123 gives 0x0123. A paged hit
            // brings its offset in b already, and other kinds leave it at 0.
            if (hit.kind == debugger::BreakKind::Execute) offset = static_cast<std::uint16_t>(hit.b & 0x1FFF);
            checked_.emplace(*claim, offset);
        }
        // Remembers the pair for the report on which annotations were reached.
        if (hit.kind == debugger::BreakKind::ExecutePaged) reached_.emplace(hit.a, hit.b);

        // Actions run even for a hit that does not count, as that test comes after them.
        for (const session::DebugAction& action : outcome.actions) {
            if (const auto* call = std::get_if<session::DebugAction::Call>(&action.action)) {
                zqp::CommandContext hooks = context();
                events::call_action_function(call->function, hooks, nullptr);
            } else {
                // std::get throws if the action is neither a call nor a text, so a further kind
                // would need its own branch.
                events_logger()->info("{} — {}", action.location,
                                      std::get<session::DebugAction::Text>(action.action).message);
            }
        }
        if (!outcome.counts) return;

        std::optional<debugger::script::Annotation> annotation;
        if (outcome.stop_report) {
            logger()->warn("{}", outcome.stop_report->display_text());
            // Ends up in the claims report as the number of failures.
            ++failed_;
            annotation = debugger::script::Annotation{outcome.stop_report->location,
                                                      outcome.stop_report->condition_text,
                                                      outcome.stop_report->message};
        }
        // An Execute hit carries its own address in b; for the other kinds the machine's current
        // program counter is used.
        const std::uint16_t pc = hit.kind == debugger::BreakKind::Execute ? hit.b : machine.pc();
        zqp::CommandContext hooks = context();
        events::call_breakpoint_hook(hit.id, pc, std::move(annotation), hooks, nullptr);
    }

    // Every output that can be written is; each failure is reported, with the
    // outputs that were written.
    Result<void> write_outputs() {
        Machine& machine = *built_.machine;
        std::vector<std::string> written;
        // Adds to `written` as it goes and returns its failures, so the video and screenshot below
        // are still tried after one.
        std::vector<Error> failures = write_state_files(machine, args_, &written);
        if (encoder_) {
            // A run stop() ended holds the frames that ran, not padding.
            const auto ending =
                stopped_by_script_ ? capture::FrameChannel::Ending::cut_short : capture::FrameChannel::Ending::complete;
            if (auto finished = encoder_->finish(ending); !finished) {
                failures.push_back(finished.take_error().context("--video " + shown(*args_.video)));
            } else {
                written.push_back("--video " + shown(*args_.video));
            }
        }
        if (args_.screenshot) {
            const auto [width, height] = machine.frame_size();
            if (auto saved = capture::write_png_screenshot(*args_.screenshot, static_cast<std::uint32_t>(width),
                                                           static_cast<std::uint32_t>(height), machine.framebuffer());
                !saved) {
                failures.push_back(saved.take_error());
            } else {
                written.push_back("--screenshot " + shown(*args_.screenshot));
            }
        }
        // Logged whether or not the outputs could be written, and before the failures are turned
        // into an error.
        log_report(report_claims(collect_armed_claims(session_).size(), checked_.size(), failed_));
        const debugger::SldIndex* sld = machine.sld();
        const std::vector<machines::ReachedAnnotation> machine_reached = machine.reached_annotations();
        // Without SLD data an empty span stands in for the annotations.
        log_report(report_annotation_reach(session_.page_windows.windows(),
                                           sld ? std::span(sld->annotations()) : std::span<const debugger::SldAnnotation>{},
                                           reached_, machine_reached));
        if (failures.empty()) return {};
        // One failure is reported in its own words. Several start with their number and then
        // follow one by one, as in "2 outputs not written; first; second", and the outputs that
        // did succeed close the text.
        std::string text = failures.size() == 1 ? failures.front().to_string()
                                                : fmt::format("{} outputs not written", failures.size());
        if (failures.size() > 1) {
            for (const Error& failure : failures) text += "; " + failure.to_string();
        }
        if (!written.empty()) text += fmt::format("; written: {}", fmt::join(written, ", "));
        return Error(std::move(text));
    }

    static void log_report(const std::vector<ReportLine>& lines) {
        for (const ReportLine& line : lines) {
            if (line.level == ReportLevel::Warn) {
                logger()->warn("{}", line.text);
            } else {
                logger()->info("{}", line.text);
            }
        }
    }

    Args args_;
    const std::atomic<bool>* stop_;
    run::BuiltMachine built_;
    // Declared after the machine: dropped first, so a failed run ends the
    // encoder thread before the machine goes.
    std::optional<capture::VideoEncoder> encoder_;
    ScriptedInput scripted_;
    session::DebugSession session_;
    std::unique_ptr<debugger::script::Script> script_;
    std::optional<MachineKind> requested_machine_;
    Claims checked_;
    PagedHits reached_;
    std::uint64_t failed_ = 0;
    // The first failure of the per-source recordings, held until the other outputs have been
    // written.
    std::optional<Error> wav_sources_failure_;
    std::uint32_t executed_ = 0;
    bool stopped_by_script_ = false;
    events::IdleState idle_;
    std::optional<nexload::DotStatus> nexload_status_;
};

}  // namespace

// The run is a temporary, so the machine, the encoder and the script are gone by the time the
// caller continues with the result.
Result<void> run_headless(Args args, const std::atomic<bool>* stop) { return CaptureRun(std::move(args), stop).run(); }

}  // namespace frontend::headless
