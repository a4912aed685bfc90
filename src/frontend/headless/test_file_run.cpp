#include "frontend/headless/test_file_run.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/file.hpp"
#include "common/utf8.hpp"
#include "frontend/headless/blake3.hpp"
#include "frontend/headless/test_image.hpp"
#include "frontend/test_runner/test_body.hpp"

namespace frontend::headless {
namespace {

using common::Error;
using common::Result;
using machines::spectrum_next::SpectrumNext;
using machines::spectrum_next::SpectrumNextMachine;
using test_runner::TestCase;

constexpr std::uint32_t kFailedCode = 1091;
constexpr std::uint32_t kNotHaltedCode = 1104;
constexpr std::uint32_t kSummaryCode = 1138;

class Report {
public:
    explicit Report(std::FILE* out) : out_(out) {}

    Result<void> line(std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fputc('\n', out_) == EOF ||
            std::fflush(out_) != 0) {
            return common::errno_error().context("writing the test report");
        }
        return {};
    }

private:
    std::FILE* out_;
};

Result<std::vector<TestCase>> read_tests(const Path& path, std::optional<test_runner::Ready>& ready,
                                         test_runner::RawImage& image) {
    auto bytes = common::read_file(path);
    if (!bytes) return bytes.take_error().context("reading " + path.string());
    if (!common::check_utf8(*bytes).complete) {
        return Error("reading " + path.string(), Error("stream did not contain valid UTF-8"));
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto raw = test_runner::parse_test_file(text);
    if (!raw) return raw.take_error().context(path.string());
    auto tests = test_runner::convert_tests(*raw);
    if (!tests) return tests.take_error().context(path.string());
    ready = raw->ready;
    image = std::move(raw->image);
    return tests;
}

// A Next for one test: restored from the ready state, or fresh (boot ROM
// off) with the image written into it through the test's slots.
class TestMachines {
public:
    TestMachines(const TestFileInputs& inputs, const Path& image, const std::vector<std::uint8_t>& image_bytes,
                 const std::optional<std::vector<std::uint8_t>>& ready_state)
        : inputs_(inputs), image_(image), image_bytes_(image_bytes), ready_state_(ready_state) {}

    bool restored() const { return ready_state_.has_value(); }

    Result<SpectrumNextMachine> build(const TestCase& test) const {
        if (ready_state_) {
            auto next = SpectrumNext::from_rom_dir(inputs_.roms_dir);
            if (!next) return next.take_error();
            SpectrumNextMachine machine(std::move(next).value());
            if (auto attached = attach_test_cards(machine, inputs_.cards); !attached) return attached.take_error();
            if (auto loaded = machine.load_state(*ready_state_); !loaded) return loaded.take_error();
            return machine;
        }
        SpectrumNextMachine machine(SpectrumNext(std::vector<std::uint8_t>(machines::spectrum_next::kBootRomSize, 0xFF), false));
        if (auto attached = attach_test_cards(machine, inputs_.cards); !attached) return attached.take_error();
        if (auto loaded = load_test_image(machine, image_, image_bytes_, inputs_.image_org, test.slots); !loaded) {
            return loaded.take_error();
        }
        return machine;
    }

private:
    const TestFileInputs& inputs_;
    const Path& image_;
    const std::vector<std::uint8_t>& image_bytes_;
    const std::optional<std::vector<std::uint8_t>>& ready_state_;
};

}  // namespace

Result<bool> run_test_file(const TestFileInputs& inputs, std::FILE* out) {
    std::optional<test_runner::Ready> ready;
    test_runner::RawImage image;
    auto tests = read_tests(inputs.tests, ready, image);
    if (!tests) return tests.take_error();

    const Path image_path = inputs.tests.parent_path() / image.file;
    auto image_bytes = common::read_file(image_path);
    if (!image_bytes) return image_bytes.take_error().context("the tests' image " + image_path.string());
    const std::string hash = blake3_hex(*image_bytes);
    const std::string expected = common::lower_ascii(image.blake3);
    if (hash != expected) {
        return Error(fmt::format("{} is not the image these tests were linked against: blake3 {}, expected {}",
                                 image_path.string(), hash, expected));
    }

    std::optional<std::vector<std::uint8_t>> ready_state;
    if (ready) {
        auto state = prepare_ready_state(
            {*ready, expected, image_path, inputs.cards, inputs.roms_dir, inputs.boot_cache, inputs.stop});
        if (!state) return state.take_error();
        ready_state = std::move(state).value();
    }

    Report report(out);
    const TestMachines machines(inputs, image_path, *image_bytes, ready_state);
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    for (const TestCase& test : *tests) {
        if (inputs.stop != nullptr && inputs.stop->load()) return Error("interrupted");
        auto machine = machines.build(test);
        if (!machine) return machine.take_error();
        auto outcome = test_runner::run_test_body(*machine, test, machines.restored(), inputs.script, inputs.stop);
        if (inputs.stop != nullptr && inputs.stop->load()) return Error("interrupted");
        const std::vector<std::string> failures =
            outcome ? std::move(outcome->failures) : std::vector<std::string>{outcome.error().to_string()};
        if (failures.empty()) {
            ++passed;
            if (auto written = report.line(fmt::format("test {} ... ok", test.name)); !written) return written.take_error();
            continue;
        }
        ++failed;
        if (auto written = report.line(fmt::format("test {} ... FAILED", test.name)); !written) return written.take_error();
        for (const std::string& failure : failures) {
            const std::uint32_t code = failure.find("did not halt") != std::string::npos ? kNotHaltedCode : kFailedCode;
            if (auto written = report.line(fmt::format("Error [E{}]: {}\n{}:{}", code, failure, test.file, test.line));
                !written) {
                return written.take_error();
            }
        }
    }

    if (auto written = report.line(fmt::format("test result: {} passed, {} failed", passed, failed)); !written) {
        return written.take_error();
    }
    if (failed > 0) {
        if (auto written = report.line(fmt::format("Error [E{}]: {} test{} failed", kSummaryCode, failed,
                                                   failed == 1 ? "" : "s"));
            !written) {
            return written.take_error();
        }
    }
    return failed == 0;
}

}  // namespace frontend::headless
