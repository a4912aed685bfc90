#pragma once
// A stand-in `xdg-open` first on PATH that records each link it is given.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/eventually.hpp"
#include "support/paths.hpp"

namespace test_support {

class FakeBrowser {
public:
    explicit FakeBrowser(const std::string& name) : dir_(scratch_dir(name)) {
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "calls");
        const auto script = dir_ / "bin" / "xdg-open";
        // Each link whole or not at all: written aside, then moved in.
        const std::string calls = (dir_ / "calls").string();
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << calls << "/$$.part && mv " << calls << "/$$.part "
                              << calls << "/$$\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeBrowser() { ::setenv("PATH", old_path_.c_str(), 1); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // The links opened so far, once there are `count` (or the patience of
    // eventually has passed).
    std::multiset<std::string> links(std::size_t count) const {
        std::multiset<std::string> found;
        eventually([&] {
            found.clear();
            for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) {
                if (entry.path().extension() == ".part") continue;
                const auto bytes = read_file(entry.path());
                found.emplace(bytes.begin(), bytes.end());
            }
            return found.size() >= count;
        });
        return found;
    }

private:
    std::filesystem::path dir_;
    std::string old_path_;
};

}  // namespace test_support
