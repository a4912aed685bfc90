/*
 * Builds the savestate that tests with a `ready` point start from, along with the machines needed
 * on the way. prepare_ready_state() tries the cache first; failing that, the image is checked on a
 * throwaway machine, then a second one is booted, given the image and stepped to the ready
 * address. The check comes first so that an unusable image fails before the long boot. Errors
 * travel up as results, and only a state that was reached is stored.
 */
#include "frontend/headless/ready_point.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

#include "frontend/boot_state/boot_state.hpp"
#include "frontend/headless/test_image.hpp"
#include "frontend/nexload/boot_watch.hpp"
#include "frontend/nexload/nexload.hpp"

namespace frontend::headless {
namespace {

using common::Error;
using common::Result;
using machines::spectrum_next::SpectrumNext;
using machines::spectrum_next::SpectrumNextMachine;

constexpr std::array<std::uint8_t, 8> kAllKeysUp = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Error interrupted() { return Error("interrupted"); }

// A null flag means the run cannot be interrupted. Relaxed order is enough, as nothing else is
// read on the strength of the flag.
bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

Result<void> run_to_ready_address(SpectrumNextMachine& machine, const test_runner::Ready& ready,
                                  const std::atomic<bool>* stop) {
    std::uint64_t spent = 0;
    // The address is tested before each step, so the instruction there has not run yet when the
    // state is saved, and a machine already there takes no step.
    while (machine.pc() != ready.address) {
        if (stopped(stop)) {
            return interrupted().context(fmt::format("running the tests' image to its ready point ${:04X}", ready.address));
        }
        // Tested between instructions, so the last one may overshoot the limit; reaching the
        // address with it still counts as success.
        if (spent >= ready.cycle_limit) {
            return Error(fmt::format("the image did not reach its ready point ${:04X} within {} T-states; PC is ${:04X}",
                                     ready.address, ready.cycle_limit, machine.pc()));
        }
        spent += machine.step_instruction();
    }
    return {};
}

// The image goes in through NextZXOS after the boot; one it would refuse is
// found before the boot, by loading it into a fresh Next with the cards
// (where a 48K snapshot finds its ROM).
Result<void> check_image(const ReadyInputs& inputs) {
    const ImageKind kind = image_kind(inputs.image);
    if (kind != ImageKind::Snapshot && kind != ImageKind::Fxi) {
        return escaped(Error(fmt::format("{} is not a program NextZXOS can load (.nex, .sna, .snx, .z80 or .fxi), "
                                         "which a test file with a `ready` point needs",
                                         inputs.image.string())));
    }
    SpectrumNextMachine machine = fresh_next();
    if (auto attached = attach_test_cards(machine, inputs.cards); !attached) return attached.take_error();
    // Only the outcome matters: this machine is dropped on return and the boot uses another.
    if (auto loaded = load_test_image(machine, inputs.image, inputs.image_bytes, std::nullopt, {}); !loaded) {
        return escaped(loaded.error());
    }
    return {};
}

Result<std::vector<std::uint8_t>> boot_to_ready_point(const ReadyInputs& inputs) {
    if (auto usable = check_image(inputs); !usable) return usable.take_error();
    auto booting = loader_next(inputs.roms_dir, inputs.cards);
    if (!booting) return booting.take_error();
    SpectrumNextMachine& machine = *booting;
    if (!nexload::boot_until_idle(machine, kReadyBootFrames, inputs.stop)) {
        return interrupted().context("booting NextZXOS to load the tests' image before its ready point");
    }
    // Releases all keys, so that none the boot may have left down reaches the image.
    machine.set_keyboard(kAllKeysUp);
    if (auto loaded = nexload::nexload_load(machine, inputs.image, {}, {}, nexload::Route::Auto); !loaded) {
        return escaped(loaded.error());
    }
    if (auto reached = run_to_ready_address(machine, inputs.ready, inputs.stop); !reached) return reached.take_error();
    return machine.save_state(false);
}

}  // namespace

// Stops at the first card that fails; a card already put in slot 0 stays there, so after an error
// the machine should be dropped, as the callers here do.
Result<void> attach_test_cards(SpectrumNextMachine& machine, const SdCards& cards) {
    for (std::uint8_t slot = 0; slot < cards.size(); ++slot) {
        if (!cards[slot]) continue;
        if (auto attached = machine.next().install_sd_card(slot, *cards[slot], true, false); !attached) {
            // Escaped after the context is added, so that the card's path is covered too.
            return escaped(attached.take_error().context("SD card " + cards[slot]->string()));
        }
    }
    return {};
}

Error escaped(const Error& error) { return Error(common::escape_controls(error.to_string())); }

SpectrumNextMachine fresh_next() {
    return SpectrumNextMachine(SpectrumNext(std::vector<std::uint8_t>(machines::spectrum_next::kBootRomSize, 0xFF), false));
}

Result<SpectrumNextMachine> loader_next(const Path& roms_dir, const SdCards& cards) {
    auto next = SpectrumNext::from_rom_dir(roms_dir);
    // Passed on without escaped(), which would also escape the line breaks of this message.
    if (!next) return next.take_error();
    SpectrumNextMachine machine(std::move(next).value());
    if (auto attached = attach_test_cards(machine, cards); !attached) return attached.take_error();
    return machine;
}

Result<std::vector<std::uint8_t>> prepare_ready_state(const ReadyInputs& inputs) {
    // The card must be in slot 0; one in slot 1 alone is not enough.
    if (!inputs.cards[0]) return Error("a test file with a `ready` point needs a card: pass --sd");
    std::optional<std::uint64_t> key;
    if (inputs.boot_cache) {
        // A changed image or address gives a new key: hash "ab12" and address 0x8000 make "next
        // ready ab12 8000". The cycle limit is left out, as it decides only whether the point is
        // reached, not the state there.
        const std::string label = fmt::format("next ready {} {:04X}", inputs.image_hash, inputs.ready.address);
        key = boot_state::hash_key(label, inputs.roms_dir / machines::spectrum_next::kBootRomFile, inputs.cards,
                                   boot_state::BootSettings{});
        // Applied as a run with --load applies it: a state the machine refuses
        // is a warning, the boot goes ahead and its state replaces the entry.
        auto machine = loader_next(inputs.roms_dir, inputs.cards);
        if (!machine) return machine.take_error();
        // This machine serves only to try the cached state. If that fails, boot_to_ready_point()
        // makes its own, so nothing half applied carries over.
        if (auto cached = boot_state::apply(*machine, *key)) return std::move(*cached);
    }
    auto state = boot_to_ready_point(inputs);
    // The key is set only when the cache is on, and an error is returned without being stored.
    if (state && key) boot_state::store(*key, *state);
    return state;
}

}  // namespace frontend::headless
