// The Next's sound to the host: the ring the audio output drains, the
// optional capture of one source and the optional per-source WAVE files, all
// fed once per frame.

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::audio");
    return logger;
}

std::string shown(const std::filesystem::path& path) { return common::shown_path(path); }

// Clock in Hz shared by the AY chips, the DAC and the beeper when they convert machine time to
// samples.
constexpr std::uint32_t kSoundClock = 3546900;

// Sizes the ring from the sample rate: 48000 Hz gives 48000 * 370 / 1000 = 17760 values. Rates
// below about 5.5 kHz get the floor of 2048. The product is taken in 64 bits so that a large rate
// cannot wrap.
std::size_t ring_capacity(std::uint32_t rate) {
    const std::uint64_t values = std::uint64_t{rate} * 370 / 1000;
    return values <= 2048 ? 2048 : static_cast<std::size_t>(values);
}

}  // namespace

// Rebuilds the sound path for a host rate. The machine keeps the producer and the caller gets the
// consumer; a further call replaces the ring, so an earlier consumer receives nothing more. The
// running capture is finished first because its samples belong to the old rate.
spectrum::AudioRing::Consumer SpectrumNext::configure_audio(std::uint32_t rate) {
    audio_capture.finish("audio_reconfigured");
    audio_rate = rate;
    audio_capture.set_sample_rate(rate);
    auto [producer, consumer] = spectrum::AudioRing::make(ring_capacity(rate));
    // Time already run is accounted for before the chips change rate.
    catch_up_ay();
    for (spectrum::Ay& chip : ay) {
        // Clock ticks per output sample, kept fractional: 3546900 / 48000 is about 73.89.
        chip.set_sample_rate(static_cast<double>(kSoundClock) / rate);
        chip.ay_mode = nextregs.bit(0x06, 0);
    }
    // The DAC is built anew but takes over the current channel levels, so a rate change does not
    // reset them.
    dac = spectrum::Dac(kSoundClock, rate, dac.channels());
    if (beeper) {
        beeper->set_sample_rate(kSoundClock, rate);
    } else {
        beeper.emplace(kSoundClock, rate);
    }
    // Room for a frame at the lowest refresh rate, so mixing never allocates.
    const std::size_t frame_values = rate / 40 + 64;
    // At 48000 Hz frame_values is 1200 + 64 = 1264, doubled here because the mix interleaves left
    // and right.
    mixed_frame.reserve(2 * frame_values);
    ay_frame.reserve(frame_values);
    dac_frame.reserve(frame_values);
    audio_ring = std::move(producer);
    return std::move(consumer);
}

// Appends one frame to a source's file. The first failure is recorded and the writer emptied, so
// later frames skip it and the failure is listed once.
void SpectrumNext::WavSources::write(std::optional<capture::WavWriter>& writer, std::string_view name,
                                     std::span<const float> samples) {
    // A stopped writer takes no more samples but stays in place for finish() to close.
    if (!writer || writer->stopped()) return;
    if (auto written = writer->write_samples(samples); !written) {
        failures.push_back(fmt::format("{} not written: {}", shown(folder / name), written.error().to_string()));
        log()->warn("--wav-sources: {}; the file is left as it was", failures.back());
        writer->discard();
        writer.reset();
    }
}

// Closes whichever files are still open and returns the failures gathered since the start,
// including those from write(). Each writer is emptied, so a second call closes nothing and
// returns the same list.
std::vector<std::string> SpectrumNext::WavSources::finish() {
    for (auto& [writer, name] : {std::pair{&beeper, "beeper.wav"}, {&ay, "ay.wav"}, {&dac, "dac.wav"}}) {
        if (!*writer) continue;
        const std::filesystem::path path = folder / name;
        std::error_code ignored;
        // The link itself is examined, so a dangling link counts as existing; a failed lookup
        // counts as absent.
        const bool existing = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
        // A recording without a single frame must not replace a file already there. With no such
        // file, an empty WAVE is still finalised.
        if ((*writer)->frames_written() == 0 && existing) {
            (*writer)->discard();
        } else if (auto done = (*writer)->finalise(); !done) {
            failures.push_back(fmt::format("{} not written: {}", shown(path), done.error().to_string()));
            log()->warn("--wav-sources: {}", failures.back());
            (*writer)->discard();
        }
        writer->reset();
    }
    return failures;
}

// Closes files nobody finished explicitly; failures still reach the log, but the returned list is
// dropped.
SpectrumNext::WavSources::~WavSources() { (void)finish(); }

common::Result<void> SpectrumNext::finish_wav_sources() {
    if (!wav_sources) return {};
    // Copied out before the reset below destroys the object that holds the list.
    const std::vector<std::string> failures = wav_sources->finish();
    wav_sources.reset();
    if (failures.empty()) return {};
    return common::Error(fmt::format("{}", fmt::join(failures, "; ")));
}

// Starts one mono file per source. Success can be partial: if one file cannot be created, the
// others keep recording even though an error is returned.
common::Result<void> SpectrumNext::start_wav_sources(const std::optional<std::filesystem::path>& folder,
                                                     std::uint32_t rate) {
    // Destroying the old set finishes its files before new ones are opened, possibly at the same
    // paths. Without a folder, that is all this call does.
    wav_sources.reset();
    if (!folder) return {};
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        log()->warn("--wav-sources: cannot create {}: {}", shown(*folder), error.message());
        return common::Error(fmt::format("cannot create {}: {}", shown(*folder), error.message()));
    }
    auto sources = std::make_unique<WavSources>();
    sources->folder = *folder;
    std::vector<std::string> opened;
    std::vector<std::string> failures;
    for (auto& [writer, name] : {std::pair{&sources->beeper, "beeper"}, {&sources->ay, "ay"}, {&sources->dac, "dac"}}) {
        const std::filesystem::path path = *folder / (std::string(name) + ".wav");
        auto created = capture::WavWriter::create(path, rate, 1);
        if (!created) {
            failures.push_back(fmt::format("cannot create {}: {}", shown(path), created.error().to_string()));
            log()->warn("--wav-sources: {}", failures.back());
            continue;
        }
        writer->emplace(std::move(created).value());
        opened.emplace_back(name);
    }
    if (!opened.empty()) {
        wav_sources = std::move(sources);
        log()->info("--wav-sources: capturing {} (unity mono, 32-bit float WAVE @ {} Hz) to {}",
                    fmt::join(opened, "/"), rate, shown(*folder));
    }
    if (!failures.empty()) return common::Error(fmt::format("{}", fmt::join(failures, "; ")));
    return {};
}

common::Result<nlohmann::ordered_json> SpectrumNext::start_audio_capture(const std::filesystem::path& path,
                                                                         std::uint8_t source, std::uint32_t frames) {
    if (source > 3) return common::Error("audio source not supported by this machine");
    // Source 0 is the stereo mix; 1, 2 and 3 are the beeper, AY and DAC in mono.
    auto status = audio_capture.start(path, source, source == 0 ? 2 : 1, "next", timing.frame, frames);
    if (!status) return status.take_error();
    return capture::AudioCapture::status_json(*status);
}

std::optional<nlohmann::ordered_json> SpectrumNext::audio_capture_status() const {
    const capture::CaptureStatus* status = audio_capture.status();
    if (status == nullptr) return std::nullopt;
    auto json = capture::AudioCapture::status_json(*status);
    if (!json) return std::nullopt;
    return std::move(json).value();
}

// Ends the sound frame: each generator is brought to the frame's end, single sources are recorded,
// then the mix goes to the ring and the capture. Until configure_audio() has run there is no
// beeper or ring, and only the AY is caught up.
void SpectrumNext::finish_frame_audio(std::uint32_t frame_length) {
    catch_up_ay();
    if (!beeper || !audio_ring) return;
    const std::span<const float> beeper_samples = beeper->end_frame(frame_length);
    // The beeper's sample count sets the length used for the AY and DAC sums.
    const std::size_t n = beeper_samples.size();
    next::MixSources sources;
    sources.beeper = beeper_samples;
    for (unsigned chip = 0; chip < 3; ++chip) {
        // Nine channels in chip order: chip 1, channel 2 lands at index 5.
        for (unsigned c = 0; c < 3; ++c) sources.ay[chip * 3 + c] = ay[chip].channel_samples[c];
    }
    dac.end_frame(frame_length);
    sources.dac_left = dac.left_samples();
    sources.dac_right = dac.right_samples();

    audio_capture.write_source(1, beeper_samples);
    if (wav_sources) wav_sources->write(wav_sources->beeper, "beeper.wav", beeper_samples);
    // The mono sum is needed only by a recording; the mix below works from the separate channels.
    if (wav_sources || audio_capture.records(2)) {
        next::sum_ay(sources.ay, n, ay_frame);
        audio_capture.write_source(2, ay_frame);
        if (wav_sources) wav_sources->write(wav_sources->ay, "ay.wav", ay_frame);
    }
    if (wav_sources || audio_capture.records(3)) {
        next::sum_dac(sources.dac_left, sources.dac_right, n, dac_frame);
        audio_capture.write_source(3, dac_frame);
        if (wav_sources) wav_sources->write(wav_sources->dac, "dac.wav", dac_frame);
    }

    // Panning is read once here, so the values at the frame's end apply to the whole frame.
    const next::AyPanning panning =
        next::AyPanning::from_nextregs(ay_stereo, nextregs[0x06], nextregs[0x08], nextregs[0x09]);
    next::mix_stereo(sources, mix_levels, panning, mixed_frame);
    // The chips' samples go only now, after the AY sum and the mix have used them.
    for (spectrum::Ay& chip : ay) chip.discard_frame();
    audio_ring->push_frames(mixed_frame, 2);
    audio_capture.write_source(0, mixed_frame);
    audio_capture.end_frame(timing.frame);
}

}  // namespace machines::spectrum_next
