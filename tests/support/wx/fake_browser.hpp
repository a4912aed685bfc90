#pragma once
// A stand-in `xdg-open` first on PATH that records each link it is given.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "support/paths.hpp"

namespace test_support {

class FakeBrowser {
public:
    explicit FakeBrowser(const std::string& name) : dir_(scratch_dir(name)) {
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "calls");
        const auto script = dir_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << (dir_ / "calls").string() << "/$$\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeBrowser() { ::setenv("PATH", old_path_.c_str(), 1); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // The links opened so far, waiting up to three seconds for `count`.
    std::multiset<std::string> links(std::size_t count) const {
        std::multiset<std::string> found;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            found.clear();
            for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) {
                const auto bytes = read_file(entry.path());
                found.emplace(bytes.begin(), bytes.end());
            }
            if (found.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return found;
    }

private:
    std::filesystem::path dir_;
    std::string old_path_;
};

}  // namespace test_support
