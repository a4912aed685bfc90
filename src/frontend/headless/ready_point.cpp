#include "frontend/headless/ready_point.hpp"

#include <fmt/format.h>

#include "frontend/boot_state/boot_state.hpp"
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

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

Result<void> run_to_ready_address(SpectrumNextMachine& machine, const test_runner::Ready& ready,
                                  const std::atomic<bool>* stop) {
    std::uint64_t spent = 0;
    while (machine.pc() != ready.address) {
        if (stopped(stop)) return interrupted();
        if (spent >= ready.cycle_limit) {
            return Error(fmt::format("the image did not reach its ready point ${:04X} within {} T-states; PC is ${:04X}",
                                     ready.address, ready.cycle_limit, machine.pc()));
        }
        spent += machine.step_instruction();
    }
    return {};
}

Result<std::vector<std::uint8_t>> boot_to_ready_point(const ReadyInputs& inputs) {
    auto next = SpectrumNext::from_rom_dir(inputs.roms_dir);
    if (!next) return next.take_error();
    SpectrumNextMachine machine(std::move(next).value());
    if (auto attached = attach_test_cards(machine, inputs.cards); !attached) return attached.take_error();

    if (!nexload::boot_until_idle(machine, kReadyBootFrames, inputs.stop)) return interrupted();
    machine.set_keyboard(kAllKeysUp);
    if (auto loaded = nexload::nexload_load(machine, inputs.image, {}, {}, nexload::Route::Auto); !loaded) {
        return loaded.take_error();
    }
    if (auto reached = run_to_ready_address(machine, inputs.ready, inputs.stop); !reached) return reached.take_error();
    return machine.save_state(false);
}

}  // namespace

Result<void> attach_test_cards(SpectrumNextMachine& machine, const SdCards& cards) {
    for (std::uint8_t slot = 0; slot < cards.size(); ++slot) {
        if (!cards[slot]) continue;
        if (auto attached = machine.next().install_sd_card(slot, *cards[slot], true, false); !attached) {
            return attached.take_error().context("SD card " + cards[slot]->string());
        }
    }
    return {};
}

Result<std::vector<std::uint8_t>> prepare_ready_state(const ReadyInputs& inputs) {
    if (!inputs.cards[0]) return Error("a test file with a `ready` point needs a card: pass --sd");
    std::optional<std::uint64_t> key;
    if (inputs.boot_cache) {
        const std::string label = fmt::format("next ready {} {:04X}", inputs.image_hash, inputs.ready.address);
        key = boot_state::hash_key(label, inputs.roms_dir / machines::spectrum_next::kBootRomFile, inputs.cards[0],
                                   boot_state::BootSettings{});
        if (auto cached = boot_state::load(*key)) return std::move(*cached);
    }
    auto state = boot_to_ready_point(inputs);
    if (state && key) boot_state::store(*key, *state);
    return state;
}

}  // namespace frontend::headless
