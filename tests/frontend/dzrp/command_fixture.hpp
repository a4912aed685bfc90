/*
 * Gives tests a probe machine, a debug session and a notification channel, and runs DZRP requests
 * against them on the calling thread. ask() creates a reply channel, lets the caller build a
 * request around its sender, executes it and picks up the reply; the other request helpers are
 * built on ask(). Pause notifications travel separately through stop_events and are collected by
 * events(). Tests may change the public state between requests, because target() gathers it anew
 * each time.
 */
#pragma once
// Requests carried out one at a time on a probe machine, with the reply each
// got and the pause notifications sent.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/remote/oneshot.hpp"
#include "frontend/dzrp/probe_machine.hpp"
#include "frontend/dzrp/requests.hpp"
#include "support/broadcast.hpp"
#include "support/log_capture.hpp"

namespace frontend::dzrp {

using debugger::remote::Bytes;
using debugger::remote::Done;
using debugger::remote::DzrpRequest;
using debugger::remote::StopEvent;

class DzrpCommands : public ::testing::Test {
protected:
    // The reply the request got, or none when its channel closed unanswered.
    template <typename T, typename Make>
    std::optional<T> ask(Make make) {
        auto [sender, receiver] = debugger::remote::make_reply_channel<T>();
        execute(DzrpRequest{make(std::move(sender))}, target());
        // No waiting is needed: execute() has returned, so a reply sent during it is already in
        // the channel.
        auto received = receiver.try_receive();
        if (auto* value = std::get_if<T>(&received)) return std::move(*value);
        return std::nullopt;
    }
    bool done(DzrpRequest::Continue request) {
        return ask<Done>([&](auto reply) {
                   // Replaces the placeholder sender that continuing() put in, so the answer
                   // arrives where ask() looks.
                   request.reply = std::move(reply);
                   return std::move(request);
               }).has_value();
    }
    Bytes registers() {
        return *ask<Bytes>([](auto reply) { return DzrpRequest::GetRegisters{std::move(reply)}; });
    }
    void set_register(std::uint8_t number, std::uint16_t value) {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(ask<Done>([&](auto reply) { return DzrpRequest::SetRegister{number, value, std::move(reply)}; }));
    }
    Bytes exec_asm(Bytes code) {
        return *ask<Bytes>([&](auto reply) { return DzrpRequest::ExecAsm{std::move(code), std::move(reply)}; });
    }
    // Takes the notifications out, so each call returns just those sent since the one before.
    std::vector<StopEvent> events() { return test_support::received_so_far(*stops); }
    RequestTarget target() {
        return {*current, session, &stop_events, exec_asm_limit, stopping, exec_asm_time_limit};
    }
    static DzrpRequest::Continue continuing(std::uint8_t mode, std::optional<std::uint16_t> bp1 = {},
                                            std::optional<std::uint16_t> bp2 = {}) {
        // Only the sender is kept here, as a filler for the field; the request has to go through
        // done() for its reply to be seen.
        return {mode, 0, 0, bp1, bp2, debugger::remote::make_reply_channel<Done>().first};
    }

    ProbeMachine machine;
    machines::Machine* current = &machine;  // the machine requests go to
    std::uint64_t exec_asm_limit = kExecAsmInstructionLimit;
    std::chrono::milliseconds exec_asm_time_limit = kExecAsmTimeLimit;
    const std::atomic<bool>* stopping = nullptr;  // the program's stop flag
    session::DebugSession session;
    debugger::remote::BroadcastSender<StopEvent> stop_events{64};
    // Must be declared after stop_events, since members are initialised in order. Subscribing
    // here, before any request runs, means no notification is missed.
    std::unique_ptr<debugger::remote::BroadcastReceiver<StopEvent>> stops = stop_events.subscribe();
    test_support::LogCapture log{"frontend::dzrp"};
};

}  // namespace frontend::dzrp
