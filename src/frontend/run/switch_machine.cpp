#include "frontend/run/switch_machine.hpp"

#include <string>

#include "common/log.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/session/client_breakpoints.hpp"

namespace frontend::run {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

// Everything the machine holds of the host that another machine may want.
void release_host(machines::Machine& machine, std::optional<audio::AudioOutput>& audio_output) {
    audio_output.reset();  // the stream stops, then the dump is finalised
    machine.attach_uart(nullptr);
    machine.release_sd_images();
}

// The same taken back, as a build would set them up.
void retake_host(machines::Machine& machine, std::optional<audio::AudioOutput>& audio_output,
                 const SwitchArguments& arguments, audio::AudioBackend& audio) {
    machine.retake_sd_images();
    attach_esp_endpoint(machine, arguments.options);
    audio_output = open_machine_audio(machine, probe_sample_rate(audio), arguments.wav_dump, audio);
}

}  // namespace

SwitchOutcome switch_machine(machines::MachineKind kind, const SwitchArguments& arguments,
                             std::unique_ptr<machines::Machine>& machine,
                             std::optional<audio::AudioOutput>& audio_output, session::DebugSession& session,
                             audio::AudioBackend& audio) {
    release_host(*machine, audio_output);
    auto built = build_machine(kind, arguments.tape, true, arguments.wav_dump, arguments.rom_dir, arguments.sd0,
                               arguments.sd1, arguments.sd_read_only, audio);
    if (!built) {
        retake_host(*machine, audio_output, arguments, audio);
        const std::string text = built.error().to_string();
        logger()->error("cannot switch to {}: {}", machines::display_name(kind), text);
        session.machine_switch.mark_failed(text);
        return SwitchOutcome::Kept;
    }

    // A client may still name any id the old machine gave out: the new one
    // numbers past them.
    const std::uint16_t next_id = machine->next_breakpoint_id();
    machine = std::move(built->machine);  // the old machine is dropped here
    machine->number_breakpoints_from(next_id);
    audio_output = std::move(built->audio_output);
    const auto setup = setup_esp_and_traces(*machine, arguments.options, built->sample_rate);
    frontend::session::DebugSession fresh = session.successor();
    frontend::session::place_client_breakpoints(session, fresh, *machine);
    session = std::move(fresh);
    if (setup) {
        session.machine_switch.mark_done();
    } else {
        const std::string text = setup.error().to_string();
        logger()->error("{}", text);
        session.machine_switch.mark_failed(text);
    }
    return SwitchOutcome::Installed;
}

}  // namespace frontend::run
