// The I2C clock chip driven bit by bit: reads in one transfer, the write
// rules, the acknowledge, the pointer wrap and the wired-AND data line.

#include "next/rtc.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace next {
namespace {

// The CPU's side of the bus.
struct Master {
    Ds1307 chip;

    void sda(bool level) { chip.write_sda(level); }
    void scl(bool level) { chip.write_scl(level); }
    bool line() const { return (chip.read_sda() & 1) != 0; }
    // A START is SDA falling while SCL is high. Raising both lines first lets the same steps serve
    // as a repeated START in the middle of a transfer.
    void start() {
        sda(true);
        scl(true);
        sda(false);
        scl(false);
    }
    void stop() {
        // SDA is pulled low before SCL rises, so that its own rise afterwards happens with the
        // clock high, which is a STOP.
        sda(false);
        scl(true);
        sda(true);
    }
    // True when the byte was acknowledged.
    bool send(std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            // Data changes only while SCL is low; a change with SCL high would be taken as START
            // or STOP.
            sda(((byte >> bit) & 1) != 0);
            scl(true);
            scl(false);
        }
        // The CPU lets go of the line for the ninth clock, so a low level there can only come from
        // the chip.
        sda(true);
        scl(true);
        const bool acked = !line();
        scl(false);
        return acked;
    }
    std::uint8_t receive(bool acknowledge) {
        sda(true);
        std::uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            scl(true);
            byte = static_cast<std::uint8_t>((byte << 1) | (line() ? 1 : 0));
            scl(false);
        }
        // Holding SDA low in the ninth clock asks for another byte, and leaving it high ends the
        // read.
        sda(!acknowledge);
        scl(true);
        scl(false);
        sda(true);
        return byte;
    }
    std::vector<std::uint8_t> read(std::uint8_t reg, unsigned count) {
        start();
        send(0xD0);
        send(reg);
        // The first part of the transfer only sets the register pointer. The repeated START then
        // turns the direction round: 0xD1 is the same address as 0xD0 with the read bit set.
        start();
        send(0xD1);
        std::vector<std::uint8_t> bytes;
        for (unsigned i = 0; i < count; ++i) bytes.push_back(receive(i + 1 < count));
        stop();
        return bytes;
    }
    void write(std::uint8_t reg, std::vector<std::uint8_t> bytes) {
        start();
        send(0xD0);
        send(reg);
        for (const std::uint8_t b : bytes) send(b);
        stop();
    }
};

TEST(Ds1307, ReadsOneMomentInBcdAndRefreshesOncePerTransfer) {
    Master bus;
    unsigned refreshes = 0;
    bus.chip.clock = [&] {
        ++refreshes;
        return LocalTime{7, 45, 9, 2, 3, 8, 2031};
    };
    // Each value is stored as BCD, so 45 reads as 0x45, and the year keeps two digits, 0x31. One
    // refresh for all eight bytes keeps them from mixing two moments.
    EXPECT_EQ(bus.read(0, 8), (std::vector<std::uint8_t>{0x07, 0x45, 0x09, 0x02, 0x03, 0x08, 0x31, 0x00}));
    EXPECT_EQ(refreshes, 1u);
    EXPECT_EQ(bus.read(4, 2), (std::vector<std::uint8_t>{0x03, 0x08})) << "the register written first selects the start";
    EXPECT_EQ(refreshes, 2u);
}

TEST(Ds1307, TimeRegistersRefuseWritesRamKeepsThem) {
    Master bus;
    bus.chip.clock = [] { return LocalTime{}; };
    bus.write(2, {0x12});
    EXPECT_EQ(bus.chip.cmos[2], 0x00);
    bus.write(8, {0x12, 0x34});
    EXPECT_EQ(bus.chip.cmos[8], 0x12);
    EXPECT_EQ(bus.chip.cmos[9], 0x34);
    // The three bytes go to 0x3F, 0 and 1, so the pointer ends at 2.
    bus.write(0x3F, {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(bus.chip.cmos[0x3F], 0xAA);
    EXPECT_EQ(bus.chip.cmos[0], 0x00) << "the pointer wrapped to register 0, which ignores writes";
    EXPECT_EQ(bus.chip.reg, 2);
    EXPECT_EQ(bus.read(0x3F, 2)[0], 0xAA);
}

TEST(Ds1307, OnlyItsOwnAddressIsAcknowledgedWhileFitted) {
    Master bus;
    bus.start();
    // After a foreign address the chip stays out of the transfer, so 0x08 is not taken as a
    // register number and 0x55 does not reach cmos[8].
    EXPECT_FALSE(bus.send(0xA0));
    EXPECT_FALSE(bus.send(0x08));
    EXPECT_FALSE(bus.send(0x55)) << "ignored until STOP";
    bus.stop();
    EXPECT_EQ(bus.chip.cmos[8], 0);

    bus.start();
    EXPECT_TRUE(bus.send(0xD0));
    bus.stop();
    bus.chip.set_fitted(false);
    bus.start();
    EXPECT_FALSE(bus.send(0xD0)) << "removed chip";
    bus.stop();
}

TEST(Ds1307, DataLineIsTheWiredAndOfBothDrivers) {
    Master bus;
    bus.chip.clock = [] { return LocalTime{0x3A % 60, 0, 0, 1, 1, 1, 2000}; };
    bus.chip.cmos[9] = 0xFF;
    bus.start();
    // The address is sent by hand because send would also run the ninth clock, and the line has to
    // be looked at before that.
    for (int bit = 7; bit >= 0; --bit) {
        bus.sda(((0xD0 >> bit) & 1) != 0);
        bus.scl(true);
        bus.scl(false);
    }
    bus.sda(true);
    EXPECT_EQ(bus.chip.read_sda(), 0xFE) << "acknowledge slot";
    bus.scl(true);
    bus.scl(false);
    bus.send(9);
    bus.start();
    bus.send(0xD1);
    // The chip is presenting the top bit of 0xFF from register 9. The line reads 1 only when both
    // sides release it, and the other seven bits of the port read as 1.
    bus.sda(false);
    EXPECT_EQ(bus.chip.read_sda(), 0xFE) << "the CPU holding SDA low hides the chip's 1";
    bus.sda(true);
    EXPECT_EQ(bus.chip.read_sda(), 0xFF);
}

}  // namespace
}  // namespace next
