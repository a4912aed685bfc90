#pragma once
// The DS1307 real-time clock on the I2C bus that the CPU bit-bangs through
// ports 0x103B (SCL) and 0x113B (SDA). The chip has no clock of its own: the
// time registers are filled from the host's local time at the start of every
// read transfer.

#include <array>
#include <cstdint>
#include <functional>

namespace next {

// A local date and time as the clock registers hold it.
struct LocalTime {
    unsigned second = 0;   // 0-59
    unsigned minute = 0;   // 0-59
    unsigned hour = 0;     // 0-23
    unsigned weekday = 1;  // 1-7, Sunday = 1
    unsigned day = 1;      // 1-31
    unsigned month = 1;    // 1-12
    unsigned year = 2000;
};

using HostClock = std::function<LocalTime()>;

// The host's local time now.
LocalTime host_local_time();

struct Ds1307 {
    enum class State : std::uint8_t { Idle, Rx, RxAck, Tx, TxAck };
    static constexpr std::uint8_t kAddress = 0x68;

    std::array<std::uint8_t, 64> cmos{};
    std::uint32_t byte_num = 0;
    std::uint8_t shifter = 0;
    std::uint8_t bits = 0;
    std::uint8_t reg = 0;
    State state = State::Idle;
    bool scl = true;
    bool m_sda = true;
    bool s_sda = true;
    bool reading = false;
    bool addressed = false;
    bool ack = false;

    bool rtc_fitted = true;
    HostClock clock = host_local_time;

    void write_scl(bool level);
    void write_sda(bool level);
    std::uint8_t read_scl() const { return scl ? 0xFF : 0xFE; }
    std::uint8_t read_sda() const { return (m_sda && s_sda) ? 0xFF : 0xFE; }

    void set_fitted(bool fitted);

private:
    bool line() const { return m_sda && s_sda; }
    void clock_rising();
    void clock_falling();
    void refresh_time();
};

}  // namespace next
