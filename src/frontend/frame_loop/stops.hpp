#pragma once
// Why a frame stopped and whether the run must now pause: break hits, the
// end of a bounded run and a failed audio recording, with the reports that
// go to the desktop, the DZRP and ZQP clients and the script.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::frame_loop {

// What the session makes of a hit on one breakpoint id.
struct HitVerdict {
    std::vector<session::DebugAction> actions;  // run whether or not the hit stops
    bool stop = true;
    std::optional<session::AssertionRecord> assertion;  // only with stop
};

using HitLookup = std::function<HitVerdict(std::uint16_t id, session::DebugSession&, machines::Machine&)>;

HitVerdict lookup_hit(std::uint16_t id, session::DebugSession& session, machines::Machine& machine);

// "<file>:<line>" of the SLD entry at pc (paged where the machine names its
// page), or none.
std::optional<std::string> source_location(const machines::Machine& machine, std::uint16_t pc);

// The pause pair of events; changes neither the status line nor `is_paused`.
void report_pause(FrameLoop& loop);
// The pause event of the ZQP clients alone.
void report_zqp_pause(FrameLoop& loop);

// Shows the machine as stopped in the desktop's debugger window: the paused
// view, and `line` as its status and as a line of its console. The stop counts
// as shown, so the run state's follower does not report it again.
void show_stop(FrameLoop& loop, const std::string& line);

void count_bounded_run(FrameLoop& loop);
void examine_break_hit(FrameLoop& loop, const HitLookup& lookup);
// A paused machine has ended whatever run its temporary breakpoints were
// placed for (a step, a run-to), however it stopped: they go.
void end_run_to_when_paused(FrameLoop& loop);
void check_bounded_run_end(FrameLoop& loop);
// `capture_was_active`: an audio capture ran when the frame began.
void check_audio_error(FrameLoop& loop, bool capture_was_active);
void finish_capture_when_paused(FrameLoop& loop);
// A --wav dump whose write failed is told once, at the next frame.
void check_wav_dump(FrameLoop& loop);
// The run's end: finishes the --wav-sources files and names every recording
// not written whole; false when there is one.
bool report_not_written(FrameLoop& loop);

}  // namespace frontend::frame_loop
