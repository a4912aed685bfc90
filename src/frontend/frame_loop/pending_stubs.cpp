// TEMPORARY: bodies of functions another branch builds; removed at merge.

#include <mutex>

#include "frontend/zqp/pause_view.hpp"

namespace frontend::zqp {

void refresh_pause_view(session::SharedState& shared, machines::Machine& machine) {
    shared.registers = machine.registers();
    shared.debugger_view_updated = true;
}

}  // namespace frontend::zqp
