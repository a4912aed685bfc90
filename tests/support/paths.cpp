/*
 * Makes per-process scratch folders, reads and writes whole files, runs shell commands and builds
 * Z80 binaries with outside assemblers. Both assemblers take the same path: source text goes into
 * a new scratch folder, run_command runs the tools and collects their messages, and the result is
 * read back as bytes. That folder is deleted at once on success and otherwise stays until the
 * process exits. A file that cannot be opened throws, while an assembler error is a test failure
 * with an empty result.
 */
#include "support/paths.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace test_support {

std::filesystem::path source_dir() { return QUORLAN_SOURCE_DIR; }

std::filesystem::path shared_testdata_dir() { return source_dir() / ".." / "shared" / "testdata"; }

namespace {

// The process's scratch folders, removed when it exits (not by a forked
// child that exits: only by the process that made them).
class ScratchFolders {
public:
    ~ScratchFolders() {
        // A forked child inherits a copy of this object, and its exit must not delete folders the
        // parent still uses.
        if (::getpid() != owner_) return;
        // Given an error_code, remove_all reports a failed deletion there instead of throwing from
        // the destructor.
        std::error_code ignored;
        for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ignored);
    }
    void add(const std::filesystem::path& dir) {
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
    }

private:
    pid_t owner_ = ::getpid();
    std::vector<std::filesystem::path> dirs_;
};

}  // namespace

std::filesystem::path scratch_dir(std::string_view name) {
    static ScratchFolders folders;
    // ctest runs test cases as parallel processes: one folder per process.
    auto dir = std::filesystem::path(QUORLAN_BINARY_DIR) / "scratch" /
               (std::string(name) + "-" + std::to_string(::getpid()));
    // The same name gives the same path within a process, so what an earlier call left there is
    // cleared, as is anything left by an old process with the same pid.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    folders.add(dir);
    return dir;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    return finish_command(pipe, output);
}

int finish_command(FILE* pipe, std::string* output) {
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Reads to the end even when no output is wanted: closing the pipe early could end a command
    // that is still writing with SIGPIPE. Text is appended, so what output already held stays.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        if (output != nullptr) output->append(buffer.data(), n);
    }
    int status = pclose(pipe);
    // A shell that exits with 3 gives 3; one ended by a signal has no exit status and gives -1, as
    // a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> assemble(std::string_view source) {
    static int counter = 0;
    auto dir = scratch_dir("asm-" + std::to_string(counter++));
    write_text(dir / "prog.asm", source);
    std::string log;
    int status = run_command("pasmo --bin " + (dir / "prog.asm").string() + " " + (dir / "prog.bin").string() + " 2>&1",
                             &log);
    if (status != 0) {
        ADD_FAILURE() << "pasmo failed:\n" << log;
        return {};
    }
    auto bytes = read_file(dir / "prog.bin");
    std::filesystem::remove_all(dir);
    return bytes;
}

std::vector<std::uint8_t> assemble_z80n(std::string_view source) {
    static int counter = 0;
    const auto dir = scratch_dir("z80n-" + std::to_string(counter++));
    write_text(dir / "prog.s", std::string(source) + "\n");
    const std::string obj = (dir / "prog.o").string();
    const std::string bin = (dir / "prog.bin").string();
    std::string log;
    // objcopy runs only if the assembler succeeded, so a nonzero status may come from either, and
    // both write their messages to log.
    const int status = run_command("z80-unknown-coff-as -march=z80n -I " + (source_dir() / "tests").string() + " -o " + obj + " " +
                                       (dir / "prog.s").string() +
                                       " 2>&1 && z80-unknown-coff-objcopy -O binary " + obj + " " + bin + " 2>&1",
                                   &log);
    if (status != 0) {
        ADD_FAILURE() << "assembler failed on `" << source << "`:\n" << log;
        return {};
    }
    auto bytes = read_file(bin);
    std::filesystem::remove_all(dir);
    return bytes;
}

}  // namespace test_support
