/*
 * Plays the clock chip's side of a two-wire I2C bus, one line change at a time. `write_sda` spots
 * start and stop conditions; `write_scl` passes each clock edge on. Rising edges sample bits and
 * move the state machine, and the falling edges after them set `s_sda` from the new state, so the
 * device's data changes only while the clock is low.
 */
#include "next/rtc.hpp"

#include <ctime>

namespace next {

namespace {

// Adds 6 for each ten, for values 0-99: 59 becomes 59 + 30 = 89, which is 0x59.
std::uint8_t bcd(unsigned value) { return static_cast<std::uint8_t>(value + 6 * (value / 10)); }

}  // namespace

LocalTime host_local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // `tm_sec` may be 60 in a leap second, which is held at 59.
    return LocalTime{static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec), static_cast<unsigned>(tm.tm_min),
                     static_cast<unsigned>(tm.tm_hour),         static_cast<unsigned>(tm.tm_wday + 1),
                     static_cast<unsigned>(tm.tm_mday),         static_cast<unsigned>(tm.tm_mon + 1),
                     static_cast<unsigned>(tm.tm_year + 1900)};
}

void Ds1307::set_fitted(bool fitted) {
    rtc_fitted = fitted;
    if (!fitted) {
        addressed = false;
        ack = false;
        // Releases the data line, which the device could otherwise hold low for good.
        s_sda = true;
    }
}

void Ds1307::write_sda(bool level) {
    const bool old = m_sda;
    m_sda = level;
    // Data changing while the clock is high marks a start (falling) or stop (rising). While the
    // device itself holds the line low, the guest's change cannot show on it.
    if (!scl || !s_sda || old == level) return;
    if (!level) {
        state = State::Rx;
        shifter = 0;
        bits = 0;
        byte_num = 0;
    } else {
        state = State::Idle;
        addressed = false;
    }
}

void Ds1307::write_scl(bool level) {
    // A repeated level is no edge and must not clock a bit twice.
    if (level == scl) return;
    scl = level;
    if (level) {
        clock_rising();
    } else {
        clock_falling();
    }
}

void Ds1307::clock_rising() {
    switch (state) {
    case State::Rx:
        shifter = static_cast<std::uint8_t>((shifter << 1) | (line() ? 1 : 0));
        if (++bits < 8) break;
        if (byte_num == 0) {
            // The first byte after a start is the 7-bit address with the read flag in bit 0.
            addressed = (shifter >> 1) == kAddress && rtc_fitted;
            reading = (shifter & 1) != 0;
            ack = addressed;
        } else if (addressed && !reading) {
            ack = true;
            if (byte_num == 1) {
                reg = shifter & 0x3F;
            } else {
                // Registers 0-6 ignore writes since they follow the host's clock, but the pointer
                // still advances, wrapping from 63 to 0.
                if (reg >= 7) cmos[reg] = shifter;
                reg = (reg + 1) & 0x3F;
            }
        } else {
            ack = false;
        }
        ++byte_num;
        state = State::RxAck;
        break;
    case State::RxAck:
        if (addressed && reading) {
            // Taken once, as a read begins, so the bytes of one burst belong to the same moment.
            refresh_time();
            shifter = cmos[reg];
            bits = 0;
            state = State::Tx;
        } else {
            shifter = 0;
            bits = 0;
            state = State::Rx;
        }
        break;
    case State::Tx:
        if (++bits == 8) state = State::TxAck;
        break;
    case State::TxAck:
        // A high line here means the reader wants no more bytes; a low one asks for the next
        // register.
        if (line()) {
            state = State::Idle;
            s_sda = true;
        } else {
            reg = (reg + 1) & 0x3F;
            shifter = cmos[reg];
            bits = 0;
            state = State::Tx;
        }
        break;
    case State::Idle: break;
    }
}

void Ds1307::clock_falling() {
    if (state == State::RxAck) {
        s_sda = !ack;
    } else if (state == State::Tx) {
        // Sends the top bit first: `bits` is 0 on the falling edge that ends the acknowledge,
        // giving bit 7.
        s_sda = ((shifter >> (7 - bits)) & 1) != 0;
    } else {
        s_sda = true;
    }
}

void Ds1307::refresh_time() {
    const LocalTime t = clock();
    cmos[0] = bcd(t.second);
    cmos[1] = bcd(t.minute);
    cmos[2] = bcd(t.hour);
    cmos[3] = bcd(t.weekday);
    cmos[4] = bcd(t.day);
    cmos[5] = bcd(t.month);
    cmos[6] = bcd(t.year % 100);
}

}  // namespace next
