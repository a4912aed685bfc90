// The request queue, one-shot replies, broadcast ring and waker, alone and
// under several threads.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/oneshot.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/waker.hpp"
#include "support/eventually.hpp"

namespace debugger::remote {
namespace {

using namespace std::chrono_literals;

// Shared, because a test and the channel end that wakes it both hold the waker. The check is an
// EXPECT since a fatal assertion cannot be used in a function that returns a value.
std::shared_ptr<const Waker> make_waker() {
    auto waker = Waker::create();
    EXPECT_TRUE(waker.ok());
    return std::make_shared<const Waker>(std::move(waker).value());
}

template <typename T, typename V>
bool holds(const V& value) {
    return std::holds_alternative<T>(value);
}

TEST(Broadcast, ReceiverSeesOnlyWhatIsSentWhileSubscribed) {
    BroadcastSender<int> sender(4);
    EXPECT_FALSE(sender.send(1)) << "no receiver: discarded";
    // A subscription starts at the present: the 1 sent before it never arrives.
    auto receiver = sender.subscribe();
    EXPECT_EQ(sender.receiver_count(), 1u);
    EXPECT_TRUE(holds<Empty>(receiver->try_receive()));
    EXPECT_TRUE(sender.send(2));
    EXPECT_TRUE(sender.send(3));
    EXPECT_EQ(std::get<int>(receiver->try_receive()), 2);
    EXPECT_EQ(std::get<int>(receiver->try_receive()), 3);
    EXPECT_TRUE(holds<Empty>(receiver->try_receive()));
    // Destroying the receiver ends the subscription, so the next send has nobody to reach and
    // returns false.
    receiver.reset();
    EXPECT_EQ(sender.receiver_count(), 0u);
    EXPECT_FALSE(sender.send(4));
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLostThenGetsTheOldestHeld) {
    struct Case {
        const char* what;
        int sent;
        std::uint64_t lost;  // 0: no lag report
    };
    // The ring below holds 64 elements, so the loss is whatever was sent beyond that: 65 - 64 = 1
    // and 192 - 64 = 128.
    for (const Case& c : {Case{"exactly a ring", 64, 0}, Case{"one more than a ring", 65, 1},
                          Case{"three rings", 192, 128}}) {
        SCOPED_TRACE(c.what);
        BroadcastSender<int> sender(64);
        auto receiver = sender.subscribe();
        for (int i = 1; i <= c.sent; ++i) sender.send(i);
        auto first = receiver->try_receive();
        // The lag report comes ahead of the data and takes no element with it, so the next call
        // returns the oldest element still held.
        if (c.lost > 0) {
            ASSERT_TRUE(holds<Lagged>(first));
            EXPECT_EQ(std::get<Lagged>(first).count, c.lost);
            first = receiver->try_receive();
        }
        // The oldest of the last 64 is sent - 63: element 1 of 64, 2 of 65 and 129 of 192.
        EXPECT_EQ(std::get<int>(first), c.sent - 63) << "the last 64 are delivered";
        for (int i = c.sent - 62; i <= c.sent; ++i) EXPECT_EQ(std::get<int>(receiver->try_receive()), i);
        EXPECT_TRUE(holds<Empty>(receiver->try_receive()));
    }
}

TEST(Broadcast, ClosesOnceEverySenderIsGoneAndTheRestIsDrained) {
    // Declared outside the block so that it outlives both senders, whose destruction is what
    // closes the channel.
    std::unique_ptr<BroadcastReceiver<std::string>> receiver;
    {
        BroadcastSender<std::string> sender(8);
        BroadcastSender<std::string> copy = sender;
        receiver = sender.subscribe();
        copy.send("last");
    }
    // An element sent before the close is still delivered; Closed is reported only after it.
    EXPECT_EQ(std::get<std::string>(receiver->try_receive()), "last");
    EXPECT_TRUE(holds<Closed>(receiver->try_receive()));
}

TEST(Broadcast, SendAndCloseWakeTheReceiversWaker) {
    auto waker = make_waker();
    // Held in an optional so that the sender can be destroyed at a chosen point of the test.
    std::optional<BroadcastSender<int>> sender(std::in_place, 2);
    auto receiver = sender->subscribe(waker);
    EXPECT_FALSE(waker->clear());
    sender->send(1);
    // clear() tells whether the waker had been woken and resets it, so the true result after the
    // sender's reset can only come from the close.
    EXPECT_TRUE(waker->clear());
    sender.reset();
    EXPECT_TRUE(waker->clear());
}

TEST(OneShot, DeliversOneValueOrClosesWhenDroppedUnused) {
    auto waker = make_waker();
    {
        auto [sender, receiver] = make_reply_channel<std::string>(waker);
        EXPECT_TRUE(holds<Empty>(receiver.try_receive()));
        // Sending consumes the sender, which is why it is called on an rvalue: one reply per
        // channel.
        std::move(sender).send("reply");
        EXPECT_TRUE(waker->clear());
        EXPECT_EQ(std::get<std::string>(receiver.try_receive()), "reply");
    }
    {
        auto [sender, receiver] = make_reply_channel<std::string>(waker);
        { auto dropped = std::move(sender); }
        // Dropping a sender unused also wakes the waiting side, which would otherwise sleep on for
        // a reply that cannot come.
        EXPECT_TRUE(waker->clear());
        EXPECT_TRUE(holds<Closed>(receiver.try_receive()));
    }
    {
        auto [sender, receiver] = make_reply_channel<int>();
        { auto gone = std::move(receiver); }
        std::move(sender).send(5);  // discarded, no harm
    }
}

TEST(RequestQueue, KeepsOrderWakesTheReceiverAndClosesBothWays) {
    auto waker = make_waker();
    auto [sender, receiver] = make_request_queue<int>(waker);
    EXPECT_TRUE(holds<Empty>(receiver.try_receive()));
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(sender.send(2));
    // Two sends are followed by a single wait, so a woken receiver has to drain the queue rather
    // than take one request per wake-up.
    EXPECT_TRUE(waker->wait_until(std::chrono::steady_clock::now() + 1s));
    EXPECT_EQ(std::get<int>(receiver.try_receive()), 1);
    EXPECT_EQ(std::get<int>(receiver.try_receive()), 2);
    { auto gone = std::move(sender); }
    EXPECT_TRUE(holds<Closed>(receiver.try_receive()));
}

TEST(RequestQueue, RequestsLeftOrSentAfterTheReceiverHasGoneCloseTheirReplies) {
    // Each request carries its own reply sender, so destroying a request also closes the channel
    // its client is waiting on.
    auto [sender, receiver] = make_request_queue<ReplySender<int>>();
    auto [queued, queued_reply] = make_reply_channel<int>();
    EXPECT_TRUE(sender.send(std::move(queued)));
    { auto gone = std::move(receiver); }
    // The receiver took the queued request with it, and the client learns this as Closed instead
    // of waiting for ever.
    EXPECT_TRUE(holds<Closed>(queued_reply.try_receive())) << "queued, never served";
    auto [late, late_reply] = make_reply_channel<int>();
    // A request sent too late is refused, and its reply sender is destroyed rather than handed
    // back.
    EXPECT_FALSE(sender.send(std::move(late)));
    EXPECT_TRUE(holds<Closed>(late_reply.try_receive()));
}

TEST(Waker, WaitEndsAtTheDeadlineOrAtOnceWhenWoken) {
    auto waker = make_waker();
    const auto start = std::chrono::steady_clock::now();
    // Nobody wakes it, so the wait returns false, and the next check makes sure that it did not
    // return early.
    EXPECT_FALSE(waker->wait_until(start + 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    std::thread waking([&] {
        std::this_thread::sleep_for(20ms);
        waker->wake();
    });
    // Woken long before the deadline, however slowly the threads are run.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(waker->wait_until(before + test_support::kPatience));
    EXPECT_LT(std::chrono::steady_clock::now() - before, test_support::kPatience);
    waking.join();
}

TEST(DebugChannels, EveryQueuedRequestWakesTheFrameLoop) {
    auto channels = make_debug_channels();
    ASSERT_TRUE(channels.ok());
    auto [reply, ignored] = make_reply_channel<std::string>();
    // Both request queues signal the same request_waker, so the frame loop has one thing to wait
    // on whichever server a request came from.
    channels->zqp_requests.send(ZqpRequest{"help", std::move(reply)});
    EXPECT_TRUE(channels->request_waker->wait_until(std::chrono::steady_clock::now() + 1s));
    EXPECT_EQ(std::get<ZqpRequest>(channels->zqp_receiver.try_receive()).line, "help");
    channels->dzrp_requests.send(DzrpRequest{DzrpRequest::ClientGone{}});
    EXPECT_TRUE(channels->request_waker->clear());
}

// Several threads at once: senders of requests with replies, broadcasters
// and receivers that lag, and a close at the end.
TEST(ChannelsUnderThreads, RequestsAreAnsweredAndBroadcastsArriveInOrderOrAsLag) {
    constexpr int senders = 4;
    constexpr int requests_each = 500;
    constexpr int receivers = 3;
    constexpr int events = 5000;

    auto queue_waker = make_waker();
    auto [request_sender, request_receiver] = make_request_queue<std::pair<int, ReplySender<int>>>(queue_waker);
    std::atomic<bool> done{false};
    // The receiver is moved into the thread, which becomes its only user; the lambda is mutable
    // because receiving changes it.
    std::thread server([&, receiver = std::move(request_receiver)]() mutable {
        while (!done) {
            // The wait is kept short because setting done wakes nobody: the loop has to come round
            // by itself to notice it.
            queue_waker->wait_until(std::chrono::steady_clock::now() + 5ms);
            for (;;) {
                auto received = receiver.try_receive();
                // Empty and Closed both end the inner loop; only done ends the thread.
                if (!holds<std::pair<int, ReplySender<int>>>(received)) break;
                auto& [value, reply] = std::get<std::pair<int, ReplySender<int>>>(received);
                std::move(reply).send(value * 2);
            }
        }
    });

    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int s = 0; s < senders; ++s) {
        // Each client thread owns a copy of the request sender.
        clients.emplace_back([&, sender = request_sender, s]() mutable {
            auto waker = make_waker();
            for (int i = 0; i < requests_each; ++i) {
                auto [reply, receiver] = make_reply_channel<int>(waker);
                // Distinct across all clients, so a reply delivered to the wrong one is noticed:
                // client 2 at i = 7 sends 1007 and expects 2014.
                const int value = s * requests_each + i;
                // A fatal assertion leaves only this thread's lambda; the shortfall in answered
                // then shows up in the final check.
                ASSERT_TRUE(sender.send({value, std::move(reply)}));
                for (;;) {
                    auto received = receiver.try_receive();
                    if (holds<int>(received)) {
                        EXPECT_EQ(std::get<int>(received), value * 2);
                        ++answered;
                        break;
                    }
                    // Closed here would mean that the server dropped the request without answering
                    // it.
                    ASSERT_FALSE(holds<Closed>(received));
                    waker->wait_until(std::chrono::steady_clock::now() + 5ms);
                }
            }
        });
    }

    std::optional<BroadcastSender<int>> broadcast(std::in_place, 64);
    std::vector<std::thread> listeners;
    for (int r = 0; r < receivers; ++r) {
        auto waker = make_waker();
        // The subscription is made on the main thread, before any broadcaster starts, so every
        // listener can expect its first element or lag count to start from 0.
        listeners.emplace_back([&, waker, receiver = broadcast->subscribe(waker), r]() mutable {
            std::uint64_t next = 0;  // every element is its own send number
            for (;;) {
                auto received = receiver->try_receive();
                if (holds<Closed>(received)) break;
                if (holds<Empty>(received)) {
                    waker->wait_until(std::chrono::steady_clock::now() + 5ms);
                    continue;
                }
                if (holds<Lagged>(received)) {
                    // Lost elements count as passed over: with next at 20, a lag of 10 means that
                    // the next element must be 30.
                    next += std::get<Lagged>(received).count;
                    continue;
                }
                EXPECT_EQ(static_cast<std::uint64_t>(std::get<int>(received)), next);
                ++next;
                // The slow one falls behind and must see lag reports.
                if (r == 0 && next % 16 == 0) std::this_thread::sleep_for(1ms);
            }
            // Holds only if every event was either delivered or counted as lost, with none missed
            // and none counted twice.
            EXPECT_EQ(next, static_cast<std::uint64_t>(events));
        });
    }
    std::vector<std::thread> broadcasters;
    std::atomic<int> sequence{0};
    std::mutex send_order;
    for (int b = 0; b < 2; ++b) {
        broadcasters.emplace_back([&, copy = *broadcast]() mutable {
            for (;;) {
                // The lock covers both taking the number and sending it. Without it, two threads
                // could send the same number twice or send 6 before 5, and the listeners' order
                // check would fail.
                std::lock_guard lock(send_order);  // numbers go out in order
                const int number = sequence.load();
                if (number == events) break;
                copy.send(number);
                sequence = number + 1;
            }
        });
    }
    // The order of shutdown matters. The broadcasters' copies must be gone before the reset drops
    // the last sender, since only then do the listeners see Closed and finish. The clients are
    // joined before done is set, because the server has to keep answering until their last
    // request.
    for (auto& thread : broadcasters) thread.join();
    broadcast.reset();
    for (auto& thread : listeners) thread.join();
    for (auto& thread : clients) thread.join();
    done = true;
    server.join();
    EXPECT_EQ(answered, senders * requests_each);
}

}  // namespace
}  // namespace debugger::remote
