/*
 * Keeps one View behind a mutex, so the thread doing the download can write its progress while a
 * page reads it. Each writer changes just its own fields under the lock, and view() returns a copy
 * of the whole record, so a reader gets a consistent snapshot and holds no lock while using it.
 */
#include "frontend/onboarding/progress.hpp"

#include <fmt/format.h>

namespace frontend::onboarding {

OnboardingProgress::View OnboardingProgress::view() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void OnboardingProgress::reset() {
    std::lock_guard lock(mutex_);
    state_ = View{};
}

void OnboardingProgress::refuse(std::string message) {
    std::lock_guard lock(mutex_);
    state_.error = std::move(message);
}

void OnboardingProgress::set(std::string_view status, std::uint64_t count, std::uint64_t total) {
    const float fraction = total == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(total);
    std::lock_guard lock(mutex_);
    state_.status.assign(status);
    state_.fraction = fraction;
}

// Sets only the flag: a `done` or `error` left from an earlier job would keep in_progress() false,
// so the record must be fresh.
void OnboardingProgress::mark_running() {
    std::lock_guard lock(mutex_);
    state_.running = true;
}

void OnboardingProgress::succeed() {
    std::lock_guard lock(mutex_);
    state_.done = true;
    state_.fraction = 1.0f;
    state_.status = "Done.";
}

void OnboardingProgress::fail(std::string_view plain_text, std::string_view reason) {
    std::lock_guard lock(mutex_);
    state_.error = fmt::format("Failed: {}", plain_text);
    state_.reason.assign(reason);
    state_.fraction = 0.0f;
}

}  // namespace frontend::onboarding
