#pragma once
// The user's folders and the resolved form of configured paths.

#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace frontend::config {

// $HOME when set and not empty, else the password database's entry for the
// current user; none when neither gives one.
std::optional<std::filesystem::path> user_home_dir();

// A relative path made absolute against the working directory: repeated
// slashes and "." components dropped, ".." kept as it is, a trailing "/"
// kept, no tilde expansion. Empty and absolute paths, and every path when the
// working directory is unknown, come back unchanged.
std::filesystem::path resolve_config_path(const std::filesystem::path& path);

// ~/Documents/Quorlan when ~/Documents is a folder, else ~/Quorlan; the
// relative "Quorlan" without a home directory. Nothing is created.
std::filesystem::path default_data_dir();

// The names, in order, with nothing at folder/name (symbolic links followed);
// each is looked up as the walk reaches it. The names must outlive the walk.
class MissingFiles {
public:
    MissingFiles(std::filesystem::path folder, std::span<const std::string_view> names)
        : folder_(std::move(folder)), names_(names) {}

    class Iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;

        std::string_view operator*() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            skip_present();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return at_ == names_end_; }

    private:
        friend class MissingFiles;
        Iterator(const std::filesystem::path& folder, std::span<const std::string_view> names)
            : folder_(&folder), at_(names.data()), names_end_(names.data() + names.size()) {
            skip_present();
        }
        void skip_present();

        const std::filesystem::path* folder_;
        const std::string_view* at_;
        const std::string_view* names_end_;
    };

    Iterator begin() const { return Iterator(folder_, names_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::filesystem::path folder_;
    std::span<const std::string_view> names_;
};

inline MissingFiles missing_files(std::filesystem::path folder, std::span<const std::string_view> names) {
    return MissingFiles(std::move(folder), names);
}

}  // namespace frontend::config
