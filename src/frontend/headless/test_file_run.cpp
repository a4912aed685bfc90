/*
 * Runs the tests of a description file against their program image and reports the outcome. The
 * image's hash is compared and each test is parsed and checked before the first one runs; if the
 * file has a ready point, one machine state is prepared for all tests to start from. Each test is
 * then loaded again from the kept text, run on a new machine and reported at once. A failing test
 * is counted and the run goes on, while an error in setup or output, or a stop request, ends it.
 */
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
using machines::spectrum_next::SpectrumNextMachine;
using test_runner::Failure;
using test_runner::FailureKind;
using test_runner::TestCase;

constexpr std::uint32_t kFailedCode = 1091;
constexpr std::uint32_t kNotHaltedCode = 1104;
constexpr std::uint32_t kSummaryCode = 1138;

class Report {
public:
    explicit Report(std::FILE* out) : out_(out) {}

    // Flushes after each report, so results already printed survive if a later test ends the run.
    // A short write, a failed newline and a failed flush all count as errors.
    Result<void> line(std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fputc('\n', out_) == EOF ||
            std::fflush(out_) != 0) {
            return common::errno_error().context("writing the test report");
        }
        return {};
    }

    // The test's line, then each failure with its code and the test's source
    // line. Text from the test file has its control bytes escaped, so that it
    // can neither forge a line nor drive the terminal.
    Result<void> test(const TestCase& test, const std::vector<Failure>& failures) {
        const std::string name = common::escape_controls(test.name);
        if (failures.empty()) return line(fmt::format("test {} ... ok", name));
        std::string text = fmt::format("test {} ... FAILED", name);
        const std::string source = fmt::format("{}:{}", common::escape_controls(test.file), test.line);
        for (const Failure& failure : failures) {
            // A test that did not halt is printed as E1104, other failures as E1091.
            const std::uint32_t code = failure.kind == FailureKind::NotHalted ? kNotHaltedCode : kFailedCode;
            text += fmt::format("\nError [E{}]: {}", code, common::escape_controls(failure.message, true));
            // The first failure is not part of the count: repeats of 1 prints "1 more time", 2
            // prints "2 more times", and 0 adds nothing.
            if (failure.repeats > 0) {
                text += fmt::format("\n… and failed {} more time{}", failure.repeats, failure.repeats == 1 ? "" : "s");
            }
            text += "\n" + source;
        }
        // Sent as one block; line() adds the final newline, so none is appended here.
        return line(text);
    }

private:
    std::FILE* out_;
};

// The test file's text and what was read from it; the tests stay text until
// each is run.
struct TestFile {
    // Must stay unchanged for the whole run, because load_test goes back to this text for each
    // entry of file.tests.
    std::vector<std::uint8_t> bytes;
    test_runner::RawFile file;

    // A view into `bytes`, valid only as long as they are.
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

Result<TestFile> read_tests(const Path& path) {
    auto bytes = common::read_file(path);
    if (!bytes) return bytes.take_error().context("reading " + path.string());
    if (!common::check_utf8(*bytes).complete) {
        return Error("reading " + path.string(), Error("stream did not contain valid UTF-8"));
    }
    // The bytes move into the struct before parsing, so the parser reads from the buffer that the
    // struct keeps.
    TestFile tests{std::move(bytes).value(), {}};
    auto raw = test_runner::parse_test_file(tests.text());
    if (!raw) return raw.take_error().context(path.string());
    tests.file = std::move(raw).value();
    return tests;
}

// The image is named relative to the test file.
Path image_beside(const Path& tests, const test_runner::RawImage& image) { return tests.parent_path() / image.file; }

// A Next for one test: restored from the ready state, or fresh (boot ROM
// off) with the image written into it through the test's slots.
class TestMachines {
public:
    TestMachines(const TestFileInputs& inputs, const Path& image, const std::vector<std::uint8_t>& image_bytes,
                 const std::optional<std::vector<std::uint8_t>>& ready_state)
        : inputs_(inputs), image_(image), image_bytes_(image_bytes), ready_state_(ready_state) {}

    // Passed to run_test_body, which is thereby told which of the two starts the machine had.
    bool restored() const { return ready_state_.has_value(); }

    Result<SpectrumNextMachine> build(const TestCase& test) const {
        // The state is loaded over a machine built from the same ROM directory and cards that
        // prepare_ready_state was given. The test's slots are not applied on this path.
        if (ready_state_) {
            auto machine = loader_next(inputs_.roms_dir, inputs_.cards);
            if (!machine) return machine.take_error();
            if (auto loaded = machine->load_state(*ready_state_); !loaded) return loaded.take_error();
            return machine;
        }
        SpectrumNextMachine machine = fresh_next();
        if (auto attached = attach_test_cards(machine, inputs_.cards); !attached) return attached.take_error();
        if (auto loaded = load_test_image(machine, image_, image_bytes_, inputs_.image_org, test.slots); !loaded) {
            return escaped(loaded.error());
        }
        return machine;
    }

private:
    // The members are references to the caller's objects, which must outlive this one; in
    // run_test_file they are locals declared earlier.
    const TestFileInputs& inputs_;
    const Path& image_;
    const std::vector<std::uint8_t>& image_bytes_;
    const std::optional<std::vector<std::uint8_t>>& ready_state_;
};

}  // namespace

Result<bool> run_test_file(const TestFileInputs& inputs, std::FILE* out) {
    auto tests = read_tests(inputs.tests);
    if (!tests) return escaped(tests.error());
    const std::optional<test_runner::Ready>& ready = tests->file.ready;
    const test_runner::RawImage& image = tests->file.image;

    const Path image_path = image_beside(inputs.tests, image);
    // Read once: the hash, the ready state and the fresh machines all use these bytes, so a file
    // replaced during the run cannot mix two images.
    auto image_bytes = common::read_file(image_path);
    if (!image_bytes) return escaped(image_bytes.take_error().context("the tests' image " + image_path.string()));
    const std::string hash = blake3_hex(*image_bytes);
    // The digest in the test file may be written in capitals, so it is lowered before the
    // comparison.
    const std::string expected = common::lower_ascii(image.blake3);
    if (hash != expected) {
        return escaped(Error(fmt::format("{} is not the image these tests were linked against: blake3 {}, expected {}",
                                         image_path.string(), hash, expected)));
    }

    // Every test is checked before the first runs.
    for (const test_runner::TestText& place : tests->file.tests) {
        // The parsed test is dropped after its check and parsed again when it runs, so only one is
        // held at a time. An error in the last test still ends the run before any result is
        // printed.
        auto loaded = test_runner::load_test(tests->text(), place);
        if (!loaded) return escaped(loaded.take_error().context(inputs.tests.string()));
        if (auto checked = test_runner::check_test(*loaded); !checked) {
            return escaped(checked.take_error().context(inputs.tests.string()));
        }
    }

    // Stays empty without a ready point, which makes TestMachines build fresh machines instead.
    std::optional<std::vector<std::uint8_t>> ready_state;
    if (ready) {
        auto state = prepare_ready_state(
            {*ready, expected, image_path, *image_bytes, inputs.cards, inputs.roms_dir, inputs.boot_cache, inputs.stop});
        if (!state) return state.take_error();
        ready_state = std::move(state).value();
    }

    Report report(out);
    const TestMachines machines(inputs, image_path, *image_bytes, ready_state);
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    // A stop is noticed in or right after the test that is running, which the error names.
    for (const test_runner::TestText& place : tests->file.tests) {
        auto loaded = test_runner::load_test(tests->text(), place);
        if (!loaded) return escaped(loaded.take_error().context(inputs.tests.string()));
        const TestCase& test = *loaded;
        // A new machine for each test keeps memory and registers from carrying over; inputs.script
        // is the one object that the tests share.
        auto machine = machines.build(test);
        if (!machine) return machine.take_error();
        auto outcome = test_runner::run_test_body(*machine, test, machines.restored(), inputs.script, inputs.stop);
        // Looked at before the outcome, so a stopped test is neither reported nor counted, even if
        // its body returned an error.
        if (inputs.stop != nullptr && inputs.stop->load()) {
            return Error("interrupted").context("test `" + common::escape_controls(test.name) + "`");
        }
        // An error from the body becomes a single failure of kind Check with no repeats, and the
        // next test still runs.
        const std::vector<Failure> failures =
            outcome ? std::move(outcome->failures)
                    : std::vector<Failure>{{common::escape_controls(outcome.error().to_string()), FailureKind::Check, 0}};
        if (auto written = report.test(test, failures); !written) return written.take_error();
        // Both operands are lvalues, so the increment acts on the chosen counter itself.
        ++(failures.empty() ? passed : failed);
    }

    if (auto written = report.line(fmt::format("test result: {} passed, {} failed", passed, failed)); !written) {
        return written.take_error();
    }
    if (failed > 0) {
        // Two failures print "Error [E1138]: 2 tests failed"; a run without failures ends at the
        // result line.
        if (auto written = report.line(fmt::format("Error [E{}]: {} test{} failed", kSummaryCode, failed,
                                                   failed == 1 ? "" : "s"));
            !written) {
            return written.take_error();
        }
    }
    return failed == 0;
}

// Reads and parses the whole test file, but does not look whether the image exists or matches its
// hash.
std::optional<Path> test_image_path(const Path& tests) {
    auto file = read_tests(tests);
    if (!file) return std::nullopt;
    return image_beside(tests, file->file.image);
}

}  // namespace frontend::headless
