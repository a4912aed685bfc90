// Which machine an opened file needs, from its name and its first bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "desktop/input/files.hpp"

// Splits the input into a name and a body, stores the body under that name in a folder of this
// process, and asks for the machine once per current model. The body also goes directly to
// z80_machine, and the bare name is tried as a path too. The answers are not checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using machines::MachineKind;
    static const fs::path dir = [] {
        fs::path made = fs::temp_directory_path() / ("machine_for_file_fuzz." + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    // The first byte is the name's length, the name follows, the rest is the file.
    if (size == 0) return 0;
    // Clamped to what follows: a first byte of 200 in an 11-byte input gives a 10-byte name and an
    // empty body.
    const std::size_t name_size = std::min<std::size_t>(data[0], size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), name_size);
    const std::span<const std::uint8_t> body(data + 1 + name_size, size - 1 - name_size);
    (void)desktop::input::z80_machine(body);
    // A slash would lead out of the folder and a NUL would cut the name short, so such names
    // become file.z80.
    const bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    const fs::path path = dir / (plain ? name : std::string("file.z80"));
    std::error_code error;
    // "." and ".." pass the test above but name directories, so nothing is written for them.
    if (fs::is_regular_file(path, error) || !fs::exists(path, error)) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(body.data()),
                                                    static_cast<std::streamsize>(body.size()));
    }
    for (const MachineKind current : {MachineKind::Spectrum48K, MachineKind::SpectrumNext}) {
        (void)desktop::input::machine_for_file(path, current);
        (void)desktop::input::machine_for_file(name, current);
    }
    fs::remove(path, error);
    return 0;
}
