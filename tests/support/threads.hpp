/*
 * Lists thread names by reading the comm files under /proc/self/task anew at each call, so a
 * result is a snapshot: threads may start or end meanwhile.
 */
#pragma once
// The names of this process's threads, as the kernel shows them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// Linux keeps 15 characters of a name, so a longer wanted matches nothing.
inline int threads_named(const std::string& wanted) {
    const std::vector<std::string> names = thread_names();
    return static_cast<int>(std::count(names.begin(), names.end(), wanted));
}

}  // namespace test_support
