/*
 * Builds both request queues on one shared waker, so a request on either wakes the same sleeper,
 * and adds context to the error if that waker can't be made.
 */
#include "debugger/remote/channels.hpp"

namespace debugger::remote {

common::Result<DebugChannels> make_debug_channels() {
    auto waker = Waker::create();
    if (!waker) return waker.take_error().context("cannot make the debug request queues");
    auto shared = std::make_shared<const Waker>(std::move(waker).value());
    auto [dzrp_sender, dzrp_receiver] = make_request_queue<DzrpRequest>(shared);
    auto [zqp_sender, zqp_receiver] = make_request_queue<ZqpRequest>(shared);
    // The broadcast channels come from their default member initializers.
    return DebugChannels{shared, std::move(dzrp_sender), std::move(dzrp_receiver), std::move(zqp_sender),
                         std::move(zqp_receiver)};
}

}  // namespace debugger::remote
