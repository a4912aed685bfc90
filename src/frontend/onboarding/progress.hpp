#pragma once
// The progress record a download job shares with the page that started it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace frontend::onboarding {

class OnboardingProgress {
public:
    struct View {
        std::string status;
        std::optional<std::string> error;
        std::string reason;  // the causes under a job's failure, for a line of their own; empty when none
        float fraction = 0.0f;
        bool running = false;
        bool done = false;

        // The pages start no second job on a record in this state.
        bool in_progress() const { return running && !done && !error; }
    };

    View view() const;

    // Pages: back to the fresh state, or refused with the page's message.
    void reset();
    void refuse(std::string message);

    // The job: `fraction` = count / total (0 when total is 0), not clamped.
    void set(std::string_view status, std::uint64_t count, std::uint64_t total);
    void mark_running();
    void succeed();
    void fail(std::string_view plain_text, std::string_view reason = {});

private:
    mutable std::mutex mutex_;
    View state_;
};

}  // namespace frontend::onboarding
