#include "frontend/headless/ready_point.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/nexload/nexload.hpp"

namespace frontend::headless {
namespace {

using common::Error;
using common::Result;
using machines::spectrum_next::SpectrumNext;
using machines::spectrum_next::SpectrumNextMachine;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

constexpr std::uint32_t kIdleFrames = 50;
constexpr std::uint32_t kEnterFrames = 8;
constexpr std::size_t kEnterRow = 6;  // half-row of ENTER, L, K, J, H (port 0xBFFE)
constexpr std::uint8_t kEnterBit = 0x01;
constexpr std::array<std::uint8_t, 8> kAllKeysUp = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Result<void> run_to_ready_address(SpectrumNextMachine& machine, const test_runner::Ready& ready) {
    std::uint64_t spent = 0;
    while (machine.pc() != ready.address) {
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

    wait_for_idle_system(machine);
    machine.set_keyboard(kAllKeysUp);
    if (auto loaded = nexload::nexload_load(machine, inputs.image, {}, {}, nexload::Route::Auto); !loaded) {
        return loaded.take_error();
    }
    if (auto reached = run_to_ready_address(machine, inputs.ready); !reached) return reached.take_error();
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

void wait_for_idle_system(SpectrumNextMachine& machine) {
    enum class Phase { FirstIdle, EnterHeld, SecondIdle };
    Phase phase = Phase::FirstIdle;
    std::uint32_t idle = 0;
    std::uint32_t enter_frames = 0;
    std::uint16_t last_pc = 0;
    for (std::uint32_t frames = 1;; ++frames) {
        std::array<std::uint8_t, 8> keys = kAllKeysUp;
        if (phase == Phase::EnterHeld) keys[kEnterRow] &= static_cast<std::uint8_t>(~kEnterBit);
        machine.set_keyboard(keys);
        machine.run_frame();
        if (frames == kReadyBootFrames) {
            logger()->warn(
                "--nex: NextZXOS never went idle in {} frames; injecting anyway — if the program renders with the "
                "browser behind it, that is why",
                kReadyBootFrames);
            return;
        }
        if (machine.pc() == last_pc) {
            ++idle;
        } else {
            last_pc = machine.pc();
            idle = 0;
        }
        switch (phase) {
            case Phase::FirstIdle:
                if (idle >= kIdleFrames) {
                    phase = Phase::EnterHeld;
                    idle = 0;
                }
                break;
            case Phase::EnterHeld:
                if (++enter_frames >= kEnterFrames) {
                    phase = Phase::SecondIdle;
                    idle = 0;
                }
                break;
            case Phase::SecondIdle:
                if (idle >= kIdleFrames) return;
                break;
        }
    }
}

Result<std::vector<std::uint8_t>> prepare_ready_state(const ReadyInputs& inputs) {
    if (!inputs.cards[0]) return Error("a test file with a `ready` point needs a card: pass --sd");
    std::optional<std::uint64_t> key;
    if (inputs.boot_cache) {
        const std::string label = fmt::format("next ready {} {:04X}", inputs.image_hash, inputs.ready.address);
        key = boot_state::hash_key(label, inputs.roms_dir / machines::spectrum_next::kBootRomFile, inputs.cards[0]);
        if (auto cached = boot_state::load(*key)) return std::move(*cached);
    }
    auto state = boot_to_ready_point(inputs);
    if (state && key) boot_state::store(*key, *state);
    return state;
}

}  // namespace frontend::headless
