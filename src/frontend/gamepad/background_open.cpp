/*
 * Stands in for a gamepad library while it opens on another thread: each refresh polls the pending
 * result without blocking, and calls pass through once a library has arrived.
 */
#include "frontend/gamepad/background_open.hpp"

#include <pthread.h>

#include <chrono>
#include <future>
#include <utility>

namespace frontend::gamepad {
namespace {

class BackgroundSource final : public GamepadSource {
public:
    explicit BackgroundSource(LibraryOpener open)
        : opening_(std::async(std::launch::async, [open = std::move(open)] {
              pthread_setname_np(pthread_self(), "gamepad-open");
              return open();
          })) {}

    void refresh() override {
        // get() empties the future, so valid() is false from then on and the result is taken once;
        // an exception thrown by `open` surfaces here.
        if (opening_.valid() && opening_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            library_ = opening_.get();
        }
        if (library_) library_->refresh();
    }
    std::size_t count() const override { return library_ ? library_->count() : 0; }
    // Needs an index below count(), which also guarantees that `library_` is set.
    const Gamepad& pad(std::size_t index) const override { return library_->pad(index); }

private:
    std::future<std::unique_ptr<GamepadSource>> opening_;
    std::unique_ptr<GamepadSource> library_;
};

}  // namespace

std::unique_ptr<GamepadSource> open_in_background(LibraryOpener open) {
    return std::make_unique<BackgroundSource>(std::move(open));
}

}  // namespace frontend::gamepad
