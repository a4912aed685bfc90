#pragma once
// Each classic model built on one ROM image in every bank, and the list of
// models for typed tests.

#include <array>
#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace machines::testing {

template <class M>
std::unique_ptr<M> make_classic(RomImage rom) {
    if constexpr (std::is_same_v<M, Spectrum128K>) {
        return std::make_unique<M>(rom, rom);
    } else if constexpr (std::is_same_v<M, SpectrumPlus2A>) {
        return std::make_unique<M>(std::array<RomImage, 4>{rom, rom, rom, rom}, true);
    } else {
        return std::make_unique<M>(rom);
    }
}

using ClassicModels = ::testing::Types<Spectrum16K, Spectrum48K, Spectrum128K, SpectrumPlus2A>;

}  // namespace machines::testing
