#pragma once
// A Wayland compositor may go on suggesting the size the user last gave the
// window by hand (weston does, with every click that activates it), and GTK
// takes each suggestion, even after the program has set another size. The
// size the program set is held against a suggestion of exactly the size it
// replaced, until the window takes any other size: a new hand resize, a
// maximise or full screen.

#include <optional>

namespace desktop::main_window {

struct ClientSize {
    int width = 0;
    int height = 0;

    bool operator==(const ClientSize&) const = default;
};

class SizeHold {
public:
    // The program set `set` in place of `replaced`.
    void hold(ClientSize replaced, ClientSize set);
    // The size to set again now that the window's client area is `client`.
    std::optional<ClientSize> after_resize(ClientSize client);

private:
    struct Held {
        ClientSize replaced;
        ClientSize set;
    };
    std::optional<Held> held_;
};

}  // namespace desktop::main_window
