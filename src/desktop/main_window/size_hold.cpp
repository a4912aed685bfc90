/*
 * Remembers one replaced size with its successor, and answers a return of the former with the
 * latter.
 */
#include "desktop/main_window/size_hold.hpp"

namespace desktop::main_window {

void SizeHold::hold(ClientSize replaced, ClientSize set) {
    if (replaced == set) {
        held_.reset();
    } else {
        held_ = Held{replaced, set};
    }
}

std::optional<ClientSize> SizeHold::after_resize(ClientSize client) {
    if (!held_) return std::nullopt;
    // The hold stays, so a repeated suggestion is answered again.
    if (client == held_->replaced) return held_->set;
    if (client != held_->set) held_.reset();
    return std::nullopt;
}

}  // namespace desktop::main_window
