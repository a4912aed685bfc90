#pragma once
// Who may change the machine: one controller at a time, or nobody.

#include <optional>
#include <string>

namespace frontend::session {

struct ControlState {
    std::optional<std::string> holder;  // none: nobody holds control
    // The holder acquired control, or was handed it, through a line of the
    // connected ZQP client, and so loses it when that client goes.
    bool granted_by_connection = false;
};

}  // namespace frontend::session
