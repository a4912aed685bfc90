// The quorlan program's mode choice and its modes without a window, run as
// a process: snapshot inspection, the test runner and headless captures,
// with their outputs, messages and exit statuses.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_program.hpp"
#include "support/paths.hpp"

namespace {

using cli_test::run_quorlan;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The 27-byte SNA header with distinct register values.
Bytes sna_header(std::uint16_t sp) {
    Bytes header(27, 0);
    header[0] = 0x3F;  // I
    put16(header, 1, 0x1111);   // HL'
    put16(header, 3, 0x2222);   // DE'
    put16(header, 5, 0x3333);   // BC'
    put16(header, 7, 0x4444);   // AF'
    put16(header, 9, 0x5566);   // HL
    put16(header, 11, 0x7788);  // DE
    put16(header, 13, 0x99AA);  // BC
    put16(header, 15, 0xBBCC);  // IY
    put16(header, 17, 0xDDEE);  // IX
    header[19] = 0x04;          // interrupts on (IFF2)
    header[20] = 0x7F;          // R
    put16(header, 21, 0x0A0B);  // AF
    put16(header, 23, sp);
    header[25] = 2;  // IM
    header[26] = 5;  // border
    return header;
}

// 48K: the program counter sits on the stack at 0xFF00.
Bytes sna48() {
    Bytes file = sna_header(0xFF00);
    file.resize(27 + 49152, 0);
    put16(file, 27 + 0xFF00 - 0x4000, 0x1234);
    return file;
}

// 128K with bank 3 paged, the ROM bit and the shadow screen set; banks 3, 5
// and 7 hold a non-zero byte.
Bytes sna128() {
    constexpr std::size_t kBank = 16384;
    Bytes file = sna_header(0x8000);
    file.resize(27 + 3 * kBank, 0);  // banks 5, 2 and 3
    file[27 + 100] = 1;
    file[27 + 2 * kBank + 5] = 1;
    file.insert(file.end(), {0xCD, 0xAB, 0x1B, 0x00});  // PC, port 0x7FFD, TR-DOS
    file.resize(file.size() + 5 * kBank, 0);            // banks 0, 1, 4, 6, 7
    file.back() = 9;
    return file;
}

// Version 1, uncompressed, all-zero RAM.
Bytes z80_48() {
    Bytes file(30, 0);
    file[0] = 0x12, file[1] = 0x34;  // A, F
    put16(file, 2, 0x5678);          // BC
    put16(file, 4, 0x9ABC);          // HL
    put16(file, 6, 0x8000);          // PC
    put16(file, 8, 0x6000);          // SP
    file[10] = 0x01;                 // I
    file[11] = 0x05;                 // R
    file[12] = 0x0D;                 // R bit 7, border 6, uncompressed
    put16(file, 13, 0x1357);         // DE
    put16(file, 15, 0x2468);         // BC'
    put16(file, 17, 0x1122);         // DE'
    put16(file, 19, 0x3344);         // HL'
    file[21] = 0x55, file[22] = 0x66;  // A', F'
    put16(file, 23, 0x7788);         // IY
    put16(file, 25, 0x99AA);         // IX
    file[27] = 1;                    // IFF1
    file[29] = 1;                    // IM 1
    file.resize(30 + 49152, 0);
    return file;
}

// Version 3, 128K hardware, every bank stored uncompressed and all zero.
Bytes z80_128() {
    Bytes file(32 + 54, 0);
    put16(file, 30, 54);
    put16(file, 32, 0x4321);  // PC
    file[34] = 4;             // 128K
    file[35] = 0x10;          // port 0x7FFD: bank 0, ROM 1
    for (std::uint8_t page = 3; page <= 10; ++page) {
        file.insert(file.end(), {0xFF, 0xFF, page});
        file.resize(file.size() + 16384, 0);
    }
    return file;
}

class RunModes : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = test_support::scratch_dir("cli-run-modes");
        fs::create_directories(work_ / "home");
        // A 48K ROM that stops at once: DI, HALT.
        Bytes rom(16384, 0);
        rom[0] = 0xF3;
        rom[1] = 0x76;
        fs::create_directories(work_ / "roms");
        test_support::write_file(work_ / "roms" / "48.rom", rom);
        fs::create_directories(work_ / "empty");
    }

    // A test file over a flat image (LD A,0x42; RET at 0x8000) whose one
    // test halts at once and checks A against `expected_a`.
    void write_test_file(int expected_a) {
        test_support::write_file(work_ / "prog.bin", {0x3E, 0x42, 0xC9});
        std::string hash;
        ASSERT_EQ(test_support::run_command("b3sum --no-names '" + (work_ / "prog.bin").string() + "'", &hash), 0);
        hash.resize(64);
        test_support::write_text(
            work_ / "tests.json",
            R"({"image": {"file": "prog.bin", "blake3": ")" + hash + R"("}, "tests": [
  {"name": "checks a", "file": "prog.asm", "line": 3, "address": 36864, "body": "zQCAdg==",
   "state": {"sp": 49152, "slots": [255, 255, 10, 11, 4, 5, 0, 1], "interrupts": false},
   "commands": [{"assert_reg": {"register": "a", "value": )" +
                std::to_string(expected_a) + R"(}}], "cycle_limit": 1000}]})");
    }

    // The BLAKE3 hash of the flat image prog.bin (LD A,0x42; RET).
    std::string image_hash() {
        test_support::write_file(work_ / "prog.bin", {0x3E, 0x42, 0xC9});
        std::string hash;
        EXPECT_EQ(test_support::run_command("b3sum --no-names '" + (work_ / "prog.bin").string() + "'", &hash), 0);
        hash.resize(64);
        return hash;
    }

    // The texts of the argument resolution's warnings, in order.
    static std::vector<std::string> argument_warnings(const std::string& err) {
        constexpr std::string_view kMark = " warning quorlan::args: ";
        std::vector<std::string> texts;
        std::size_t at = 0;
        while ((at = err.find(kMark, at)) != std::string::npos) {
            at += kMark.size();
            texts.push_back(err.substr(at, err.find('\n', at) - at));
        }
        return texts;
    }

    // A start-up refusal: status 2 and one error line holding the message.
    void expect_refused(const cli_test::Run& run, const std::string& message) const {
        EXPECT_EQ(run.status, 2) << message << "\n" << run.err;
        const auto errors = error_lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_NE(errors[0].find("error quorlan: " + message), std::string::npos) << errors[0];
    }

    std::vector<std::string> error_lines(const std::string& err) const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < err.size()) {
            const std::size_t end = err.find('\n', start);
            const std::string line = err.substr(start, end - start);
            if (line.find(" error ") != std::string::npos) lines.push_back(line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    // The one error line of the spawned run `pid`, which ends with status 1.
    std::string sole_error_of_failed_run(pid_t pid) const {
        const cli_test::Ended ended = cli_test::wait_for_end(pid, std::chrono::seconds(300));
        const std::string err = cli_test::read_text(work_ / "stderr.txt");
        EXPECT_TRUE(ended.exited) << err;
        EXPECT_EQ(ended.status, 1) << err;
        const auto errors = error_lines(err);
        if (errors.size() != 1) {
            ADD_FAILURE() << "not one error line: " << err;
            return {};
        }
        return errors[0];
    }

    fs::path work_;
};

TEST_F(RunModes, InspectionTextsByteForByte) {
    const std::string regs48 =
        "pc=1234 sp=FF02 af=0A0B bc=99AA de=7788 hl=5566 ix=DDEE iy=BBCC\n"
        "af'=4444 bc'=3333 de'=2222 hl'=1111 i=3F r=7F im=2 iff1=1 iff2=1 border=5\n";
    const std::string ram48 = "ram: 48K image $4000-$FFFF (banks 5,2,0)\n";
    struct Case {
        const char* file;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"a.sna", sna48(), "a.sna: format: 48K SNA/Z80\n" + regs48 + ram48},
        {"A.SNX", sna48(), "A.SNX: format: 48K SNA/Z80\n" + regs48 + ram48},
        // All-zero RAM still gives the fixed 48K line.
        {"b.z80", z80_48(),
         "b.z80: format: 48K SNA/Z80\n"
         "pc=8000 sp=6000 af=1234 bc=5678 de=1357 hl=9ABC ix=99AA iy=7788\n"
         "af'=5566 bc'=2468 de'=1122 hl'=3344 i=01 r=85 im=1 iff1=1 iff2=0 border=6\n" +
             ram48},
        {"c.sna", sna128(),
         "c.sna: format: 128K SNA/Z80\n"
         "pc=ABCD sp=8000 af=0A0B bc=99AA de=7788 hl=5566 ix=DDEE iy=BBCC\n"
         "af'=4444 bc'=3333 de'=2222 hl'=1111 i=3F r=7F im=2 iff1=1 iff2=1 border=5\n"
         "$7FFD=1B (bank3 at $C000, ROM1, shadow=1) banks-nonzero=[3, 5, 7]\n"},
        {"d.z80", z80_128(),
         "d.z80: format: 128K SNA/Z80\n"
         "pc=4321 sp=0000 af=0000 bc=0000 de=0000 hl=0000 ix=0000 iy=0000\n"
         "af'=0000 bc'=0000 de'=0000 hl'=0000 i=00 r=00 im=0 iff1=0 iff2=0 border=0\n"
         "$7FFD=10 (bank0 at $C000, ROM1, shadow=0) banks-nonzero=[]\n"},
    };
    for (const Case& c : cases) {
        test_support::write_file(work_ / c.file, c.bytes);
        const auto run = run_quorlan({"--inspect-snapshot", c.file}, work_);
        EXPECT_EQ(run.status, 0) << c.file << "\n" << run.err;
        EXPECT_EQ(run.out, c.text) << c.file;
        EXPECT_TRUE(error_lines(run.err).empty()) << run.err;
    }
    const auto inspect_with_roms_dir = run_quorlan({"--inspect-snapshot", "a.sna", "--roms-dir", "roms"}, work_);
    EXPECT_EQ(inspect_with_roms_dir.status, 0) << inspect_with_roms_dir.err;
    EXPECT_FALSE(fs::exists(work_ / "home" / ".quorlan")) << "inspection writes no configuration";

    // It tells the configured ROM folder, and leaves the file as it was.
    const std::string config = R"({"roms_dir": ")" + (work_ / "my roms").string() + R"("})";
    fs::create_directories(work_ / "home" / ".quorlan");
    test_support::write_text(work_ / "home" / ".quorlan" / "config.json", config);
    const auto configured = run_quorlan({"--inspect-snapshot", "a.sna"}, work_);
    EXPECT_EQ(configured.status, 0) << configured.err;
    EXPECT_NE(configured.err.find("roms dir: " + (work_ / "my roms").string() + "\n"), std::string::npos)
        << configured.err;
    EXPECT_EQ(cli_test::read_text(work_ / "home" / ".quorlan" / "config.json"), config);
}

TEST_F(RunModes, FailuresLogOneErrorAndExitOne) {
    test_support::write_text(work_ / "x.tap", "tape");
    test_support::write_file(work_ / "short.sna", Bytes(100, 0));
    test_support::write_text(work_ / "bad.lua", "function (");
    // A version 3 header naming no 48K or 128K hardware.
    Bytes junk(200, 0x87);
    put16(junk, 6, 0);
    put16(junk, 30, 54);
    test_support::write_file(work_ / "junk.z80", junk);
    write_test_file(0x42);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--inspect-snapshot", "x.tap"}, "error quorlan: --inspect-snapshot x.tap: "},
        {{"--inspect-snapshot", "short.sna"}, "error quorlan: --inspect-snapshot short.sna: "},
        {{"--inspect-snapshot", "empty"}, "error quorlan: --inspect-snapshot empty: is a folder, not a file"},
        {{"--inspect-snapshot", "missing.sna"}, "error quorlan: --inspect-snapshot missing.sna: does not exist"},
        {{"--inspect-snapshot", "junk.z80"},
         "error quorlan: --inspect-snapshot junk.z80: Z80 v3: the snapshot is for hardware type 135, not a 48K "
         "Spectrum"},
        {{"--run-tests", "tests.json", "--image-org", "0x8000", "--script", "bad.lua"}, "error quorlan: script bad.lua: "},
        {{"--screenshot", "shot.png", "--machine", "48k", "--roms-dir", "empty"}, "error quorlan: headless capture failed: "},
    };
    for (const Case& c : cases) {
        const auto run = run_quorlan(c.args, work_);
        EXPECT_EQ(run.status, 1) << c.args[1] << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.args[1];
        const auto errors = error_lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
    EXPECT_FALSE(fs::exists(work_ / "shot.png"));
}

TEST_F(RunModes, TestRunnerStatusFollowsTheResults) {
    write_test_file(0x42);
    auto run = run_quorlan({"--run-tests", "tests.json", "--image-org", "0x8000", "--roms-dir", "empty"}, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "test checks a ... ok\ntest result: 1 passed, 0 failed\n");
    EXPECT_FALSE(fs::exists(work_ / "home" / ".quorlan")) << "the runner writes no configuration";

    // A failing test: the report says it all, the log adds nothing.
    write_test_file(7);
    run = run_quorlan({"--run-tests", "tests.json", "--image-org", "0x8000", "--roms-dir", "empty"}, work_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("test checks a ... FAILED\n"), std::string::npos) << run.out;
    EXPECT_TRUE(error_lines(run.err).empty()) << run.err;

    // A file the runner cannot read: one error line.
    test_support::write_text(work_ / "broken.json", "{");
    run = run_quorlan({"--run-tests", "broken.json", "--image-org", "0x8000"}, work_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(error_lines(run.err).size(), 1u) << run.err;

    // A --roms-dir holding the Next's ROM is stored, as its help says.
    fs::create_directories(work_ / "next-roms");
    test_support::write_file(work_ / "next-roms" / "tbblue_loader.rom", Bytes(8192, 0));
    run = run_quorlan({"--run-tests", "tests.json", "--image-org", "0x8000", "--roms-dir", "next-roms"}, work_);
    EXPECT_EQ(run.status, 1) << run.err;
    std::string stored;
    test_support::run_command("jq -r .roms_dir '" + (work_ / "home/.quorlan/config.json").string() + "'", &stored);
    EXPECT_EQ(stored, (work_ / "next-roms").string() + "\n");
}

// Text from a test file reaches stderr as the report shows it: ESC, line
// breaks, the Unicode line and paragraph separators and the bidirectional
// controls escaped, so that it can neither drive the terminal nor forge a
// line of a CI log.
TEST_F(RunModes, TestFileTextReachesTheLogEscaped) {
    const std::string image = R"({"file": "prog.bin", "blake3": ")" + image_hash() + R"("})";
    const std::string state = R"("state": {"sp": 49152, "slots": [255, 255, 10, 11, 4, 5, 0, 1], "interrupts": false})";
    const std::string forged = R"(\u001b[31m\nError [E0]: fake\u2028\u2029\u202e\u2066)";
    const std::string escaped = R"(\x1B[31m\x0AError [E0]: fake\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAE\xE2\x81\xA6)";
    struct Case {
        const char* what;
        std::string json;
        int status;
        std::string shown;
    } cases[] = {
        {"a !debug message", R"({"image": )" + image + R"(, "tests": [{"name": "d", "file": "p.asm", "line": 1,
           "address": 32768, "body": "PkJ2", )" + state + R"(, "commands": [], "cycle_limit": 100,
           "annotations": [{"file": "p.asm", "line": 2, "offset": 0, "text": "!debug \"hello)" + forged + R"(\""}]}]})",
         0, "info frontend::test_runner: p.asm:2 \xE2\x80\x94 hello" + escaped + "\n"},
        {"an unknown field", R"({"image": )" + image + R"(, "bogus)" + forged + R"(": 1, "tests": []})", 1,
         "unknown field `bogus" + escaped + "`"},
        {"an unknown command", R"({"image": )" + image + R"(, "tests": [{"name": "c", "file": "p.asm", "line": 1,
           "body": "", )" + state + R"(, "commands": [{"init)" + forged + R"(": {}}], "cycle_limit": 1}]})",
         1, "unknown variant `init" + escaped + "`"},
        {"a test's name", R"({"image": )" + image + R"(, "tests": [{"name": "n)" + forged + R"(", "file": "p.asm",
           "line": 1, "address": 32768, "body": "PkJ2", )" + state + R"(, "commands": [{"init_mem": {"fill": 1}}],
           "cycle_limit": 100}]})",
         1, "test `n" + escaped + "`: init_mem: a span names neither `address` nor `phys`"},
        {"the image's path", R"({"image": {"file": "prog)" + forged + R"(.bin", "blake3": "00"}, "tests": []})", 1,
         "the tests' image prog" + escaped + ".bin: "},
    };
    for (const Case& c : cases) {
        test_support::write_text(work_ / "forged.json", c.json);
        const auto run = run_quorlan({"--run-tests", "forged.json", "--image-org", "0x8000"}, work_);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << c.what << "\n" << run.err;
        for (const char* raw : {"\x1B", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAE", "\xE2\x81\xA6"}) {
            EXPECT_EQ(run.err.find(raw), std::string::npos) << c.what << ": a raw control on stderr";
        }
        EXPECT_EQ(run.err.find("\nError [E0]"), std::string::npos) << c.what << ": a forged line\n" << run.err;
    }
}

// Every test is checked before the first runs: a test that cannot be carried
// out ends the run before any "ok"; a flat image needs no ROM, so no missing
// ROM is told.
TEST_F(RunModes, TestsThatCannotRunAreFoundBeforeTheFirstRuns) {
    const std::string image = R"({"file": "prog.bin", "blake3": ")" + image_hash() + R"("})";
    const auto test = [](const std::string& name, int address, const std::string& commands) {
        return R"({"name": ")" + name + R"(", "file": "p.asm", "line": 1, "address": )" + std::to_string(address) +
               R"(, "body": "zQCAdg==", "state": {"sp": 49152, "slots": [255, 255, 10, 11, 4, 5, 0, 1],
               "interrupts": false}, "commands": [)" + commands + R"(], "cycle_limit": 1000})";
    };
    const std::string fine = test("fine", 36864, "");
    struct Case {
        const char* what;
        std::string second;
        std::string message;
    } cases[] = {
        {"a register no test names", test("pc", 36864, R"({"assert_reg": {"register": "pc", "value": 0}})"),
         "test `pc`: register `pc` is not one a test can name"},
        {"a body crossing $FFFF", test("high", 65534, ""), "test `high` does not fit below $10000"},
    };
    for (const Case& c : cases) {
        test_support::write_text(work_ / "t.json", R"({"image": )" + image + R"(, "tests": [)" + fine + ", " +
                                                       c.second + "]}");
        const auto run = run_quorlan({"--run-tests", "t.json", "--image-org", "0x8000"}, work_);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.what;
        const auto errors = error_lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << c.what << "\n" << run.err;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        EXPECT_EQ(run.err.find("needs the ROM"), std::string::npos) << c.what << "\n" << run.err;
    }
}

// The program's own message of several lines keeps its line breaks, while
// the path it quotes has its line feed escaped.
TEST_F(RunModes, AMessageOfSeveralLinesKeepsItsOwnLineBreaks) {
    test_support::write_text(work_ / "ready.json", R"({"image": {"file": "prog.bin", "blake3": ")" + image_hash() +
                                                       R"("}, "ready": {"address": 32768, "cycle_limit": 100},
                                                       "tests": []})");
    test_support::write_file(work_ / "card.img", Bytes(512, 0));
    fs::create_directories(work_ / "roms\nx");
    const auto run = run_quorlan({"--run-tests", "ready.json", "--sd", "card.img", "--roms-dir", "roms\nx"}, work_);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(" error quorlan: could not load the ZX Spectrum Next boot ROM from\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("roms\\x0Ax/tbblue_loader.rom\n(No such file or directory)\n\nThe KS3 Next needs the "),
              std::string::npos)
        << run.err;
}

// The example of docs/test-files.md, run as a reader would: its file, its
// commands with `quorlan` on the PATH, and the output it shows.
TEST_F(RunModes, TheTestFileExampleOfTheDocsRunsAsWritten) {
    const std::string doc = cli_test::read_text(test_support::source_dir() / "docs" / "test-files.md");
    const auto block_after = [&](const std::string& marker) {
        const std::size_t at = doc.find("<!-- " + marker + " -->\n```");
        if (at == std::string::npos) return std::string();
        const std::size_t start = doc.find('\n', doc.find("```", at)) + 1;
        return doc.substr(start, doc.find("```", start) - start);
    };
    const std::string file = block_after("example file: double.json");
    const std::string commands = block_after("example commands");
    const std::string output = block_after("example output");
    ASSERT_FALSE(file.empty() || commands.empty() || output.empty()) << "the doc lost a marked block";
    test_support::write_text(work_ / "double.json", file);
    test_support::write_text(work_ / "commands.sh", commands);
    fs::create_directories(work_ / "bin");
    fs::create_symlink(QUORLAN_EXECUTABLE, work_ / "bin" / "quorlan");
    std::string out;
    const int status = test_support::run_command("cd '" + work_.string() +
                                                     "' && env -u QUORLAN_LOG -u DISPLAY -u WAYLAND_DISPLAY HOME='" +
                                                     (work_ / "home").string() + "' PATH=\"$PWD/bin:$PATH\" sh -e "
                                                     "commands.sh 2>stderr.txt",
                                                 &out);
    EXPECT_EQ(status, 0) << cli_test::read_text(work_ / "stderr.txt");
    EXPECT_EQ(out, output);
}

// Every mode warns once about each option it leaves aside, naming the option
// as typed: the desktop writes no state files, a capture starts no server
// and opens no window, the test runner runs only its tests, a headless
// server without a ZQP server has no use for its port.
TEST_F(RunModes, EachModeWarnsOnceAboutEachOptionItLeavesAside) {
    write_test_file(0x42);
    test_support::write_file(work_ / "a.sna", sna48());
    auto made = run_quorlan({"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "1", "--screenshot",
                             "made.png", "--savestate", "s.qlsv"},
                            work_);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string desktop = "it is written after a --screenshot, --video or --headless run, not by the desktop";
    const std::string frames = "it counts the frames of a --screenshot or --video run";
    const std::string no_zqp = "no ZQP server runs (--debug-protocol zqp or both starts one)";
    const std::string no_server = "a --screenshot or --video run starts no debug server";
    const std::string tests = "--run-tests runs only the tests, each on a Next of its own";
    const std::vector<std::string> machine48{"--machine", "48k", "--roms-dir", "roms"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    } cases[] = {
        {"the desktop",
         {"--debug-protocol", "none", "--savestate", "d.qlsv", "--savestate-raw", "r.qlsv", "--state-json", "d.json",
          "--screenshot-frames", "20", "--zqp-port", "12000", "--zqp-bind", "127.0.0.1"},
         {"--savestate ignored: " + desktop, "--savestate-raw ignored: " + desktop, "--state-json ignored: " + desktop,
          "--screenshot-frames ignored: " + frames, "--zqp-port ignored: " + no_zqp, "--zqp-bind ignored: " + no_zqp}},
        {"a capture",
         {"--screenshot", "shot.png", "--screenshot-frames", "1", "--headless", "--debug-protocol", "zqp", "--zqp-port",
          "12000", "--zqp-bind", "127.0.0.1", "--player", "--wav", "w.wav"},
         {"--headless ignored: --screenshot and --video run their frames and exit, with no debug server",
          "--debug-protocol ignored: " + no_server, "--zqp-port ignored: " + no_server,
          "--zqp-bind ignored: " + no_server, "--player ignored: a --screenshot or --video run opens no window",
          "--wav ignored: a --screenshot or --video run plays no sound (--wav-sources records the Next's sources)"}},
        {"a savestate beside a program",
         {"--screenshot", "shot.png", "--screenshot-frames", "1", "--loadstate", "s.qlsv", "--snapshot", "a.sna",
          "--load-with", "a.sna"},
         {"--snapshot a.sna ignored: --loadstate takes precedence",
          "--load-with ignored: it places files beside a --load program, and nothing is loaded"}},
        {"the test runner",
         {"--run-tests", "tests.json", "--image-org", "0x8000", "--screenshot", "shot.png", "--savestate", "x.qlsv",
          "--keys", "1:a", "--nex", "a.sna", "--headless"},
         {"--machine ignored: " + tests, "--nex ignored: " + tests, "--savestate ignored: " + tests,
          "--headless ignored: " + tests, "--screenshot ignored: " + tests, "--keys ignored: " + tests}},
        {"a headless server with no ZQP server",
         {"--headless", "--player", "--screenshot-frames", "5", "--zqp-port", "12000"},
         {"--player ignored: --headless opens no window", "--screenshot-frames ignored: " + frames,
          "--zqp-port ignored: " + no_zqp}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = machine48;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        if (std::find(c.args.begin(), c.args.end(), "--headless") != c.args.end() &&
            std::find(c.args.begin(), c.args.end(), "--screenshot") == c.args.end()) {
            // The server keeps running: stopped once it says it runs.
            const pid_t pid = cli_test::spawn_quorlan(args, work_);
            ASSERT_GT(pid, 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (cli_test::read_text(work_ / "stderr.txt").find("headless: emulation") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::kill(pid, SIGTERM);
            cli_test::wait_for_end(pid, std::chrono::seconds(60));
            err = cli_test::read_text(work_ / "stderr.txt");
        } else {
            const auto run = run_quorlan(args, work_);
            EXPECT_NE(run.status, 2) << c.what << "\n" << run.err;
            err = run.err;
        }
        EXPECT_EQ(argument_warnings(err), c.warnings) << c.what << "\n" << err;
    }
    EXPECT_FALSE(fs::exists(work_ / "d.qlsv"));
    EXPECT_FALSE(fs::exists(work_ / "w.wav"));
    EXPECT_FALSE(fs::exists(work_ / "x.qlsv"));
}

// A --load program the machine cannot take is named with its option: a
// broken snapshot, a .nex on a 48K, and on the Next a broken .nex, found
// before the boot (here one that never goes idle) rather than after it.
TEST_F(RunModes, ProgramsTheMachineCannotTakeAreNamedWithTheirOption) {
    test_support::write_text(work_ / "bad.sna", "abcdefg");
    test_support::write_text(work_ / "demo.nex", "not a program at all");
    Bytes busy = test_support::assemble_z80n("di\nstart:\n.rept 1000\nnop\n.endr\njp start\n");
    busy.resize(8192, 0);
    fs::create_directories(work_ / "busy");
    test_support::write_file(work_ / "busy" / "tbblue_loader.rom", busy);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--machine", "48k", "--roms-dir", "roms", "--load", "bad.sna"},
         "headless capture failed: --load bad.sna: SNA must be exactly 49179 bytes, got 7"},
        {{"--machine", "48k", "--roms-dir", "roms", "--load", "demo.nex"},
         "headless capture failed: --load demo.nex: the ZX Spectrum 48K cannot take a .nex file, a program for the "
         "Next (--machine next)"},
        {{"--machine", "next", "--roms-dir", "busy", "--no-boot-cache", "--max-boot-frames", "60", "--load", "demo.nex"},
         "headless capture failed: --load demo.nex: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--screenshot-frames", "1", "--screenshot", "s.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto errors = error_lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        EXPECT_EQ(run.err.find("never went idle"), std::string::npos) << "booted first:\n" << run.err;
        EXPECT_FALSE(fs::exists(work_ / "s.png"));
    }
}

// First match wins: inspection, tests, capture, headless server.
TEST_F(RunModes, DispatchTakesTheFirstModeThatMatches) {
    test_support::write_file(work_ / "a.sna", sna48());
    write_test_file(0x42);
    const std::vector<std::string> capture{"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "2",
                                           "--screenshot", "shot.png"};

    auto args = capture;
    args.insert(args.end(), {"--run-tests", "tests.json", "--image-org", "0x8000", "--inspect-snapshot", "a.sna"});
    auto run = run_quorlan(args, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("a.sna: format: 48K SNA/Z80\n")) << run.out;
    EXPECT_FALSE(fs::exists(work_ / "shot.png"));

    args = capture;
    args.insert(args.end(), {"--run-tests", "tests.json", "--image-org", "0x8000"});
    run = run_quorlan(args, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "test checks a ... ok\ntest result: 1 passed, 0 failed\n");
    EXPECT_FALSE(fs::exists(work_ / "shot.png"));

    // --headless with a capture option is a capture run.
    args = capture;
    args.insert(args.end(), {"--headless", "--video", "video.png"});
    run = run_quorlan(args, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::exists(work_ / "shot.png"));
    EXPECT_TRUE(fs::exists(work_ / "video.png"));
    const auto video_line = run.err.find("info quorlan: saved video to video.png\n");
    const auto shot_line = run.err.find("info quorlan: saved screenshot to shot.png\n");
    EXPECT_NE(video_line, std::string::npos) << run.err;
    EXPECT_NE(shot_line, std::string::npos) << run.err;
    EXPECT_LT(video_line, shot_line);
    EXPECT_EQ(run.err.find("debug: a client connects"), std::string::npos);

    // --headless alone keeps running until it is stopped.
    std::string err;
    test_support::run_command("cd '" + work_.string() + "' || exit 1; HOME='" + (work_ / "home").string() +
                              "' exec " QUORLAN_EXECUTABLE " --headless --machine 48k --roms-dir roms --debug-protocol "
                              "none 2> server.txt & pid=$!; for i in $(seq 300); do grep -q 'headless:' server.txt "
                              "2>/dev/null && break; sleep 0.1; done; kill -9 $pid; wait $pid; cat server.txt",
                              &err);
    EXPECT_NE(err.find("info quorlan: headless: emulation running with NO debug server, no window; Ctrl-C to stop"),
              std::string::npos)
        << err;
}

// The toolkit belongs to the desktop module: the program loads none of it and
// runs its other modes without the module; in desktop mode a missing module
// is one error line and status 1. SDL and libcurl load when first used.
TEST_F(RunModes, OnlyTheDesktopNeedsItsModule) {
    std::string libraries;
    ASSERT_EQ(test_support::run_command("ldd " QUORLAN_EXECUTABLE, &libraries), 0);
    for (const char* late : {"libwx_", "libgtk-", "libgdk-", "libGL", "libSDL2", "libcurl"}) {
        EXPECT_EQ(libraries.find(late), std::string::npos) << late << " in\n" << libraries;
    }

    fs::create_directories(work_ / "alone");
    fs::copy_file(QUORLAN_EXECUTABLE, work_ / "alone/quorlan");
    test_support::write_file(work_ / "a.sna", sna48());
    const std::string run = "cd '" + work_.string() + "' && HOME=home DISPLAY= WAYLAND_DISPLAY= alone/quorlan ";
    std::string out;
    EXPECT_EQ(test_support::run_command(run + "--inspect-snapshot a.sna 2>/dev/null", &out), 0) << out;
    EXPECT_TRUE(out.starts_with("a.sna: format: 48K SNA/Z80\n")) << out;

    std::string err;
    EXPECT_EQ(test_support::run_command(run + "--machine 48k --roms-dir roms --debug-protocol none 2>&1", &err), 1);
    const auto errors = error_lines(err);
    ASSERT_EQ(errors.size(), 1u) << err;
    const fs::path module = work_ / "alone/quorlan_desktop.so";
    EXPECT_NE(errors[0].find("error quorlan: cannot load the desktop module: " + module.string() +
                             ": cannot open shared object file"),
              std::string::npos)
        << errors[0];
}

// stdout a pipe whose reader has gone: the write fails with EPIPE, which ends
// the run with status 1 and one error line, not SIGPIPE.
TEST_F(RunModes, AClosedStdoutPipeEndsWithStatusOne) {
    test_support::write_file(work_ / "a.sna", sna48());
    write_test_file(0x42);
    const std::vector<std::vector<std::string>> runs = {
        {"--inspect-snapshot", "a.sna"},
        {"--run-tests", "tests.json", "--image-org", "0x8000", "--roms-dir", "empty"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        ::close(pipe[0]);
        const pid_t pid = cli_test::spawn_quorlan(args, work_, {}, pipe[1]);
        ::close(pipe[1]);
        ASSERT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string err = cli_test::read_text(work_ / "stderr.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        const auto errors = error_lines(err);
        ASSERT_EQ(errors.size(), 1u) << err;
        EXPECT_NE(errors[0].find("Broken pipe"), std::string::npos) << errors[0];
    }
}

// The width a PNG's header states.
std::uint32_t png_width(const fs::path& path) {
    const Bytes png = test_support::read_file(path);
    if (png.size() < 24) return 0;
    return std::uint32_t{png[16]} << 24 | std::uint32_t{png[17]} << 16 | std::uint32_t{png[18]} << 8 | png[19];
}

// An output naming a file the run reads, directly or through a link, is
// refused with status 2 before anything is written; the input is unchanged.
TEST_F(RunModes, AnOutputThatIsAnInputIsRefusedBeforeItIsTouched) {
    const Bytes victim = sna48();
    test_support::write_file(work_ / "victim.sna", victim);
    test_support::write_text(work_ / "victim.tap", "tape");
    test_support::write_text(work_ / "settings.json", "{}");
    fs::create_symlink("victim.sna", work_ / "link.png");
    const std::string rom = (work_ / "roms" / "48.rom").string();
    const std::string config = (work_ / "settings.json").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--load", "victim.sna", "--savestate", "victim.sna", "--screenshot", "s.png"},
         "--savestate victim.sna is the same file as --load victim.sna, which this run reads"},
        {{"--tape", "victim.tap", "--screenshot", "victim.tap"},
         "--screenshot victim.tap is the same file as --tape victim.tap, which this run reads"},
        {{"--load", "victim.sna", "--screenshot", "link.png"},
         "--screenshot link.png is the same file as --load victim.sna, which this run reads"},
        {{"--screenshot", "s.png", "--state-json", "roms/48.rom"},
         "--state-json roms/48.rom is the same file as the ROM " + rom + ", which this run reads"},
        {{"--config", "settings.json", "--video", "settings.json"},
         "--video settings.json is the same file as the configuration file " + config + ", which this run reads"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_quorlan(args, work_);
        expect_refused(run, c.message);
        EXPECT_EQ(test_support::read_file(work_ / "victim.sna"), victim);
        EXPECT_EQ(cli_test::read_text(work_ / "victim.tap"), "tape");
        EXPECT_EQ(test_support::read_file(rom).size(), 16384u);
        EXPECT_FALSE(fs::exists(work_ / "s.png"));
    }
}

// A folder an output cannot be written in is found at start, with status 2
// and the option named, before any frame runs.
TEST_F(RunModes, AnOutputFolderThatCannotBeWrittenFailsAtStart) {
    test_support::write_file(work_ / "a.sna", sna48());
    fs::create_symlink("nodir/s.png", work_ / "dangling.png");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--screenshot", "s.png", "--savestate", "nodir/x.qlsv"}, "--savestate nodir/x.qlsv: the folder nodir does not exist"},
        {{"--video", "v.apng", "--screenshot", "nodir/s.png"}, "--screenshot nodir/s.png: the folder nodir does not exist"},
        {{"--screenshot", "empty"}, "--screenshot empty: is a folder"},
        {{"--screenshot", "s.png", "--state-json", "a.sna/state.json"}, "--state-json a.sna/state.json: a.sna is not a folder"},
        {{"--screenshot", "dangling.png"},
         "--screenshot dangling.png: its link leads to nodir/s.png, and the folder nodir does not exist"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "20000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_quorlan(args, work_);
        expect_refused(run, c.message);
        EXPECT_FALSE(fs::exists(work_ / "s.png"));
        EXPECT_FALSE(fs::exists(work_ / "v.apng"));
    }
}

// Two outputs that would be one file (by name, through a link, as hard
// links), and an output on the card a headless Next finds for itself, are
// refused with status 2, naming both, before anything is written.
TEST_F(RunModes, OutputsOnOneFileAreRefusedBeforeAnythingIsWritten) {
    test_support::write_text(work_ / "h1.png", "kept");
    fs::create_hard_link(work_ / "h1.png", work_ / "h2.png");
    fs::create_symlink("made.json", work_ / "link.png");
    const Bytes card(65536, 0xE5);
    test_support::write_file(work_ / "roms" / "dorevu-next-1gb.img", card);
    const std::vector<std::string> capture{"--machine", "48k", "--screenshot-frames", "10"};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--screenshot", "x.png", "--video", "x.png"},
         "--video x.png is the same file as --screenshot x.png, which this run also writes"},
        {{"--screenshot", "x.qst", "--savestate", "./x.qst", "--state-json", "x.qst"},
         "--savestate ./x.qst is the same file as --screenshot x.qst, which this run also writes"},
        {{"--screenshot", "s.png", "--savestate", "x.qst", "--savestate-raw", "x.qst"},
         "--savestate-raw x.qst is the same file as --savestate x.qst, which this run also writes"},
        {{"--screenshot", "h1.png", "--video", "h2.png"},
         "--video h2.png is the same file as --screenshot h1.png, which this run also writes"},
        {{"--screenshot", "link.png", "--state-json", "made.json"},
         "--state-json made.json is the same file as --screenshot link.png, which this run also writes"},
        {{"--headless", "--machine", "next", "--debug-protocol", "none", "--savestate", "roms/dorevu-next-1gb.img"},
         "--savestate roms/dorevu-next-1gb.img is the same file as the slot-0 card "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--roms-dir", "roms"};
        if (c.args[0] != "--headless") args.insert(args.end(), capture.begin(), capture.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_quorlan(args, work_);
        expect_refused(run, c.message);
        for (const char* name : {"x.png", "x.qst", "s.png", "made.json"}) {
            EXPECT_FALSE(fs::exists(work_ / name)) << name;
        }
        EXPECT_EQ(cli_test::read_text(work_ / "h1.png"), "kept");
        EXPECT_EQ(test_support::read_file(work_ / "roms" / "dorevu-next-1gb.img"), card);
    }
}

// An output that links lead to a pipe (here /dev/stdout) is written into
// the pipe, whole; the Next, whose state has a JSON form, stops at once.
TEST_F(RunModes, AnOutputOnAPipeIsWrittenInPlace) {
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader);
    struct Case {
        std::string option;
        std::string saved;   // the log line
        std::string starts;  // what the pipe receives first
        std::string ends;
    } cases[] = {
        {"--state-json", "saved state JSON to /dev/stdout", "{\n  \"", "}"},
        {"--screenshot", "saved screenshot to /dev/stdout", "\x89PNG\r\n", std::string("IEND\xAE\x42\x60\x82", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        std::vector<std::string> args{"--machine",          "next", "--roms-dir", "roms", "--no-boot-cache",
                                      "--screenshot-frames", "1",    c.option,     "/dev/stdout"};
        if (c.option != "--screenshot") args.insert(args.end(), {"--screenshot", "s.png"});
        const pid_t pid = cli_test::spawn_quorlan(args, work_, {}, pipe[1]);
        ::close(pipe[1]);
        std::string out;
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
        ::close(pipe[0]);
        ASSERT_GT(pid, 0);
        const cli_test::Ended ended = cli_test::wait_for_end(pid, std::chrono::seconds(300));
        const std::string err = cli_test::read_text(work_ / "stderr.txt");
        EXPECT_TRUE(ended.exited) << err;
        EXPECT_EQ(ended.status, 0) << err;
        EXPECT_TRUE(out.starts_with(c.starts)) << out.substr(0, 200);
        EXPECT_TRUE(out.ends_with(c.ends)) << out.size();
        EXPECT_NE(err.find(c.saved), std::string::npos) << err;
    }
}

// A run may save its state over the savestate it resumed from, which was
// read whole before the run.
TEST_F(RunModes, ASavestateMayReplaceTheOneItResumedFrom) {
    const std::regex resumed("frame counter resumes at ([0-9]+)");
    const auto resumed_at = [&](const std::string& err) {
        std::smatch match;
        return std::regex_search(err, match, resumed) ? std::stoul(match[1]) : 0ul;
    };
    auto run = run_quorlan({"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "5", "--screenshot",
                            "a.png", "--savestate", "s.qlsv"},
                           work_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("saved savestate to s.qlsv"), std::string::npos) << run.err;
    const std::vector<std::string> resume{"--roms-dir", "roms", "--loadstate", "s.qlsv", "--screenshot-frames", "5",
                                          "--screenshot", "b.png", "--savestate", "s.qlsv"};
    run = run_quorlan(resume, work_);
    ASSERT_EQ(run.status, 0) << run.err;
    const unsigned long first = resumed_at(run.err);
    EXPECT_GT(first, 0ul) << run.err;
    run = run_quorlan(resume, work_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(resumed_at(run.err), first + 5) << run.err;
}

// The program started with a limit on the size of the files it writes, as on
// a full disk: a write past it fails.
pid_t spawn_with_file_size_limit(const std::vector<std::string>& args, const fs::path& work, rlim_t bytes) {
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const rlimit limited{bytes, previous.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const pid_t pid = cli_test::spawn_quorlan(args, work);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    return pid;
}

// An output that fails only when it is written (here past a file-size limit)
// leaves the others written, and its failure is reported.
TEST_F(RunModes, AnOutputThatFailsLateKeepsTheOthers) {
    const pid_t pid = spawn_with_file_size_limit({"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "2",
                                                  "--savestate-raw", "big.qlsv", "--screenshot", "shot.png"},
                                                 work_, 16384);
    ASSERT_GT(pid, 0);
    const std::string error = sole_error_of_failed_run(pid);
    EXPECT_NE(error.find("headless capture failed: --savestate-raw big.qlsv: File too large; written: --screenshot "
                             "shot.png"),
              std::string::npos)
        << error;
    EXPECT_EQ(png_width(work_ / "shot.png"), 352u);
    EXPECT_FALSE(fs::exists(work_ / "big.qlsv"));
}

// A video that cannot be written (here past a file-size limit, as on a full
// disk) ends the run a few frames after the failed write, not at its last
// frame; the outputs still to come are named, the earlier video is kept and
// no temporary is left.
TEST_F(RunModes, AVideoThatCannotBeWrittenEndsTheRun) {
    test_support::write_text(work_ / "v.apng", "an earlier video");
    test_support::write_text(work_ / "late.lua", "function on_frame(n) if n == 3000 then log('frame 3000') end end\n");
    const pid_t pid = spawn_with_file_size_limit({"--machine", "48k", "--roms-dir", "roms", "--script", "late.lua",
                                                  "--screenshot-frames", "1000000", "--video", "v.apng",
                                                  "--screenshot", "s.png"},
                                                 work_, 16384);
    ASSERT_GT(pid, 0);
    // Each frame's video is a few hundred bytes: the limit is met long before frame 3000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int status = 0;
    bool ended = false;
    std::string err;
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid)) {
        err = cli_test::read_text(work_ / "stderr.txt");
        if (err.find("[script] frame 3000") != std::string::npos || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    err = cli_test::read_text(work_ / "stderr.txt");
    ASSERT_TRUE(ended) << "ran on past the failed video\n" << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    const auto errors = error_lines(err);
    ASSERT_EQ(errors.size(), 1u) << err;
    const std::regex failed("headless capture failed: --video v\\.apng \\(stopped after [0-9]+ frames\\): writing APNG "
                            "frame: .*File too large; not written: --screenshot s\\.png$");
    EXPECT_TRUE(std::regex_search(errors[0], failed)) << errors[0];
    EXPECT_EQ(cli_test::read_text(work_ / "v.apng"), "an earlier video");
    EXPECT_FALSE(fs::exists(work_ / "s.png"));
    for (const auto& entry : fs::directory_iterator(work_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// A Next capture with no card in slot 0 says at start that NextZXOS cannot
// start, and runs all the same.
TEST_F(RunModes, ANextCaptureWithoutACardWarns) {
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader);
    const auto run = run_quorlan({"--machine", "next", "--roms-dir", "roms", "--no-boot-cache", "--screenshot-frames",
                                  "1", "--screenshot", "s.png"},
                                 work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" warning frontend::headless: the Next has no card in slot 0, so NextZXOS cannot start — "
                           "pass --sd <path.img>\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(work_ / "s.png"));
}

// A program, savestate, script or tape that cannot be read is named with its
// option at start, status 2, before the machine (here one without ROMs) is
// built; on the Next a missing .nex is found before the boot.
TEST_F(RunModes, MissingInputsAreNamedWithTheirOptionAtStart) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--load", "missing.sna"}, "--load missing.sna: does not exist"},
        {{"--loadstate", "missing.qlsv"}, "--loadstate missing.qlsv: does not exist"},
        {{"--script", "missing.lua"}, "--script missing.lua: does not exist"},
        {{"--tape", "missing.tap"}, "--tape missing.tap: does not exist"},
        {{"--load", "empty"}, "--load empty: is a folder, not a file"},
        {{"--machine", "next", "--load", "missing.nex"}, "--load missing.nex: does not exist"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--roms-dir", "empty", "--screenshot", "s.png"};
        if (c.args[0] != "--machine") args.insert(args.end(), {"--machine", "48k"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_quorlan(args, work_);
        expect_refused(run, c.message);
    }
}

// A line feed in a path reaches the messages escaped, both in a start check
// and in a rejected command line, so no path can forge a log line.
TEST_F(RunModes, ALineFeedInAPathIsShownEscaped) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--machine", "48k", "--roms-dir", "roms", "--screenshot", "a\nb/s.png"},
         2,
         "error quorlan: --screenshot a\\x0Ab/s.png: the folder a\\x0Ab does not exist\n"},
        {{"--machine", "48k", "x\ny.bin"}, 2, "error: unexpected argument 'x\\x0Ay.bin' found\n"},
        {{"--screenshot-frames", "1\n2"}, 2, "error: invalid value '1\\x0A2' for '--screenshot-frames"},
    };
    for (const Case& c : cases) {
        const auto run = run_quorlan(c.args, work_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const char* forged : {"\nb/", "\ny.bin", "\n2'"}) {
            EXPECT_EQ(run.err.find(forged), std::string::npos) << run.err;
        }
    }
}

// The files a run settles on late (the card a headless Next finds in its
// ROM folder, the image a test file names, the configuration file, each
// --wav-sources recording through its link) are checked like those named
// one by one: no input is written, whatever the run does next.
TEST_F(RunModes, LateFilesOfTheRunAreNeverWrittenOverItsInputs) {
    write_test_file(0x42);
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    fs::create_directories(work_ / "next");
    test_support::write_file(work_ / "next" / "tbblue_loader.rom", loader);
    const Bytes card(65536, 0xE5);
    fs::create_directories(work_ / "cards");
    test_support::write_file(work_ / "cards" / "card.img", card);
    fs::create_directories(work_ / "sources");
    fs::create_symlink(work_ / "next" / "tbblue_loader.rom", work_ / "sources" / "ay.wav");
    const std::vector<fs::path> inputs{work_ / "roms" / "48.rom", work_ / "next" / "tbblue_loader.rom",
                                       work_ / "cards" / "card.img", work_ / "prog.bin", work_ / "tests.json"};
    std::vector<Bytes> before;
    for (const fs::path& input : inputs) before.push_back(test_support::read_file(input));
    const std::string rom = (work_ / "roms" / "48.rom").string();
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        // No Next ROM there: the server stops once its files are checked.
        {"a log file on the card a headless Next finds",
         {"--headless", "--machine", "next", "--roms-dir", "cards", "--debug-protocol", "none", "--log-file",
          "cards/card.img"},
         1,
         "error quorlan: --log-file cards/card.img: the same file as "},
        {"a log file on the tests' image",
         {"--run-tests", "tests.json", "--image-org", "0x8000", "--roms-dir", "empty", "--log-file", "prog.bin"},
         0,
         "error quorlan: --log-file prog.bin: the same file as "},
        {"a configuration file on a ROM",
         {"--config", "roms/48.rom", "--machine", "48k", "--roms-dir", "roms", "--screenshot", "s.png"},
         2,
         "error quorlan: the configuration file " + rom + " is the same file as the ROM " + rom +
             ", which this run reads — choose another path for --config"},
        {"a --wav-sources recording linked to the ROM",
         {"--machine", "next", "--roms-dir", "next", "--no-boot-cache", "--screenshot-frames", "5", "--wav-sources",
          "sources", "--screenshot", "s.png"},
         2,
         "error quorlan: --wav-sources sources/ay.wav is the same file as the ROM " +
             (work_ / "next" / "tbblue_loader.rom").string() + ", which this run reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = run_quorlan(c.args, work_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(test_support::read_file(inputs[i]), before[i]) << inputs[i];
        }
        EXPECT_FALSE(fs::exists(work_ / "roms" / "48.rom.corrupt"));
        EXPECT_FALSE(fs::exists(work_ / "s.png"));
    }
}

// Per-source recordings that cannot be written whole (here past a file-size
// limit, as on a full disk) fail the run, naming each file; an earlier
// recording stays as it was.
TEST_F(RunModes, WavSourcesThatCannotBeWrittenFailTheRun) {
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader);
    fs::create_directories(work_ / "sources");
    test_support::write_text(work_ / "sources" / "ay.wav", "an earlier recording");
    // A second of sound is 176,400 bytes a source.
    const pid_t pid = spawn_with_file_size_limit({"--machine", "next", "--roms-dir", "roms", "--no-boot-cache",
                                                  "--screenshot-frames", "100", "--wav-sources", "sources",
                                                  "--screenshot", "s.png"},
                                                 work_, 65536);
    ASSERT_GT(pid, 0);
    const std::string error = sole_error_of_failed_run(pid);
    EXPECT_NE(error.find("headless capture failed: --wav-sources: sources/beeper.wav not written: File too large; "
                             "sources/ay.wav not written: File too large; sources/dac.wav not written: File too large"),
              std::string::npos)
        << error;
    EXPECT_EQ(cli_test::read_text(work_ / "sources" / "ay.wav"), "an earlier recording");
    EXPECT_FALSE(fs::exists(work_ / "sources" / "beeper.wav"));
}

// A headless server whose --wav-sources files cannot be written (here past a
// file-size limit) says so when the write fails, names them again at its end
// and exits 1, though a stop signal ended it.
TEST_F(RunModes, AServerWhoseRecordingsFailEndsFailing) {
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader);
    ASSERT_EQ(test_support::run_command("mkfs.vfat -C '" + (work_ / "card.img").string() + "' 4096 >/dev/null"), 0);
    const pid_t pid = spawn_with_file_size_limit({"--headless", "--machine", "next", "--roms-dir", "roms", "--sd",
                                                  "card.img", "--no-boot-cache", "--debug-protocol", "none",
                                                  "--wav-sources", "sources"},
                                                 work_, 65536);
    ASSERT_GT(pid, 0);
    const std::string told = "--wav-sources: sources/beeper.wav not written: File too large";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (cli_test::read_text(work_ / "stderr.txt").find(told) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    const cli_test::Ended ended = cli_test::wait_for_end(pid, std::chrono::seconds(60));
    const std::string err = cli_test::read_text(work_ / "stderr.txt");
    EXPECT_TRUE(ended.exited) << err;
    EXPECT_EQ(ended.status, 1) << err;
    const std::size_t at_write = err.find(told);
    const std::size_t at_stop = err.find("headless: SIGTERM received");
    EXPECT_LT(at_write, at_stop) << err;
    const auto errors = error_lines(err);
    ASSERT_EQ(errors.size(), 1u) << err;
    EXPECT_NE(errors[0].find("not written whole: --wav-sources: sources/beeper.wav not written: File too large; "
                             "sources/ay.wav not written: File too large; sources/dac.wav not written: File too large"),
              std::string::npos)
        << errors[0];
    EXPECT_FALSE(fs::exists(work_ / "sources" / "beeper.wav"));
}

// Without --machine a savestate runs on the machine it was saved on, whatever
// the configuration's default; a savestate cut short says so, naming it.
TEST_F(RunModes, LoadstateRunsTheMachineOfTheSavestate) {
    auto run = run_quorlan({"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "1", "--screenshot",
                            "a.png", "--savestate", "s.qlsv"},
                           work_);
    ASSERT_EQ(run.status, 0) << run.err;
    run = run_quorlan({"--roms-dir", "roms", "--loadstate", "s.qlsv", "--screenshot-frames", "1", "--screenshot", "b.png"},
                      work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(png_width(work_ / "b.png"), 352u) << "the 48K's frame";

    Bytes state = test_support::read_file(work_ / "s.qlsv");
    state.resize(state.size() / 2);
    test_support::write_file(work_ / "cut.qlsv", state);
    run = run_quorlan({"--roms-dir", "roms", "--loadstate", "cut.qlsv", "--screenshot", "c.png"}, work_);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto errors = error_lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_NE(errors[0].find("--loadstate cut.qlsv: the savestate is cut short"), std::string::npos) << errors[0];
}

// --pc-trace adds to its file, one line per instruction of the columns its
// help names: pc, sp and the opcode, in hexadecimal.
TEST_F(RunModes, PcTraceAppendsToItsFile) {
    Bytes loader(8192, 0);
    loader[0] = 0xF3;  // DI
    loader[1] = 0x76;  // HALT
    test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader);
    test_support::write_text(work_ / "trace.txt", "KEEP ME\n");
    const std::vector<std::string> args{"--machine", "next", "--roms-dir", "roms", "--no-boot-cache",
                                        "--pc-trace", "trace.txt", "--pc-trace-to", "1",
                                        "--screenshot-frames", "2", "--screenshot", "s.png"};
    auto run = run_quorlan(args, work_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first = cli_test::read_text(work_ / "trace.txt");
    ASSERT_TRUE(first.starts_with("KEEP ME\n")) << first.substr(0, 200);
    const std::string line = first.substr(8, first.find('\n', 8) - 8);
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{2}"))) << line;

    run = run_quorlan(args, work_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string second = cli_test::read_text(work_ / "trace.txt");
    EXPECT_EQ(second.size(), 2 * first.size() - 8);
    EXPECT_TRUE(second.starts_with(first));
}

}  // namespace
