#!/usr/bin/env python3
"""DeZog's side of a session with a running 48K or 128K, over the DZRP server.

Usage: dzrp_scenarios.py PORT SCENARIO. Uses the client of the server's own
tests; exits with status 1 and a message on the first mismatch.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "debugger", "dzrp"))
from dzrp_client import Client, check  # noqa: E402

CMD_INIT, CMD_CLOSE, CMD_GET_REGISTERS, CMD_SET_REGISTER = 1, 2, 3, 4
CMD_WRITE_BANK, CMD_CONTINUE, CMD_PAUSE, CMD_READ_MEM, CMD_WRITE_MEM = 5, 6, 7, 8, 9
CMD_SET_SLOT, CMD_LOOPBACK, CMD_WRITE_PORT, CMD_EXEC_ASM = 10, 15, 21, 22
CMD_ADD_BREAKPOINT, CMD_REMOVE_BREAKPOINT = 40, 41

NAME = b"Quorlan v1.0.0-rc3"
REFUSED = bytes(8)
# The ROMs' main loops.
MAIN48, MAIN128 = 0x0009, 0x001A


def pc_of(registers):
    return struct.unpack_from("<H", registers)[0]


def af_of(registers):
    return struct.unpack_from("<H", registers, 4)[0]


def slots_of(registers):
    return tuple(registers[29:])


def at_bank(address, bank):
    """ADD_BREAKPOINT's payload for an address in a bank (bank + 1 on the wire)."""
    return struct.pack("<HB", address, bank + 1)


class Session(Client):
    def registers(self):
        registers = self.request(CMD_GET_REGISTERS)
        check(len(registers) == 33 and registers[28] == 4, f"GET_REGISTERS {registers.hex()}")
        return registers

    def set_register(self, number, value):
        check(self.request(CMD_SET_REGISTER, struct.pack("<BH", number, value)) == b"",
              f"SET_REGISTER {number} reply")

    def write(self, address, data):
        check(self.request(CMD_WRITE_MEM, struct.pack("<BH", 0, address) + data) == b"", "WRITE_MEM reply")

    def read(self, address, length):
        return self.request(CMD_READ_MEM, struct.pack("<BHH", 0, address, length))

    def proceed(self, mode, bp1=None, bp2=None):
        payload = struct.pack("<BHBHBHH", bp1 is not None, bp1 or 0, bp2 is not None, bp2 or 0, mode, 0, 0)
        check(self.request(CMD_CONTINUE, payload) == b"", f"CONTINUE mode {mode} reply")

    def add_breakpoint(self, payload):
        reply = self.request(CMD_ADD_BREAKPOINT, payload)
        check(len(reply) == 2 and reply != b"\0\0", f"ADD_BREAKPOINT {payload!r}: {reply.hex()}")
        return struct.unpack("<H", reply)[0]

    def remove_breakpoint(self, ident):
        check(self.request(CMD_REMOVE_BREAKPOINT, struct.pack("<H", ident)) == b"", "REMOVE_BREAKPOINT reply")

    def pause(self, pc, bank):
        check(self.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
        got = self.notification()
        check(got == (1, pc, bank + 1, "pause"), f"pause notification {got}")

    def breaks_at(self, pc, bank, ident, what):
        """Continues and expects the breakpoint `ident` to stop it at pc in bank."""
        self.proceed(0)
        got = self.notification()
        check(got == (2, pc, bank + 1, f"breakpoint {ident}"), f"{what}: {got}")

    def exec_asm(self, code):
        return self.request(CMD_EXEC_ASM, code)


def scenario_drive(port):
    dezog = Session(port)
    reply = dezog.request(CMD_INIT, b"\2\1\0DeZog\0")
    check(reply == b"\0\2\1\0\2" + NAME + b"\0", f"CMD_INIT reply {reply!r}")

    # Registers by DZRP number.
    dezog.set_register(12, 0x3F7A)
    registers = dezog.registers()
    check((registers[25], registers[24]) == (0x3F, 0x7A), "IR 0x3F7A")
    dezog.set_register(2, 0xAB44)
    dezog.set_register(15, 0x12)
    check(af_of(dezog.registers()) == 0x1244, "A := 0x12 on AF 0xAB44")
    dezog.set_register(34, 0x11)
    dezog.set_register(35, 0x22)
    registers = dezog.registers()
    check((registers[24], registers[25]) == (0x11, 0x22), "R and I")
    dezog.set_register(36, 0xFFFF)
    check(dezog.registers() == registers, "SET_REGISTER 36 changed something")

    # A breakpoint where the ROM calls, then a continue with no breakpoints of its own.
    ident = dezog.add_breakpoint(b"\0\x80\0")
    dezog.proceed(0)
    got = dezog.notification()
    check(got == (2, 0x8000, 2, f"breakpoint {ident}"), f"breakpoint notification {got}")
    dezog.remove_breakpoint(ident)

    # Steps over LD A,1 / CALL 9010 / NOP / JR $, with RET at 9010.
    dezog.write(0x9000, bytes([0x3E, 0x01, 0xCD, 0x10, 0x90, 0x00, 0x18, 0xFE]))
    dezog.write(0x9010, bytes([0xC9]))
    dezog.set_register(0, 0x9000)
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9002, 2, "step"), f"step over LD A,1: {got}")
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9005, 2, ""), f"step over CALL: {got}")
    check(pc_of(dezog.registers()) == 0x9005, "PC after the CALL")
    dezog.proceed(2)
    got = dezog.notification()
    check(got == (255, 0x9005, 2, "call stack empty"), f"step out: {got}")
    ident = dezog.add_breakpoint(b"\6\x90\0")
    dezog.proceed(7)
    got = dezog.notification()
    check(got == (2, 0x9006, 2, f"breakpoint {ident}"), f"an unknown mode runs on: {got}")
    dezog.remove_breakpoint(ident)
    dezog.pause(0x9006, 1)
    dezog.pause(0x9006, 1)

    ident = dezog.add_breakpoint(b"\0\x80\6")
    dezog.remove_breakpoint(ident)
    check(dezog.request(CMD_ADD_BREAKPOINT, b"\0\x80\0this is nonsense (((\0") == b"\0\0",
          "a condition that does not parse gets id 0")
    check(dezog.request(CMD_WRITE_BANK, b"\5" + bytes(8191)) == b"\1bank write rejected\0", "WRITE_BANK")
    check(dezog.request(CMD_SET_SLOT, b"\3\5") == b"\1", "SET_SLOT")

    # Snippets: refused while running, then run while paused with everything put back.
    dezog.proceed(0)
    check(dezog.exec_asm(b"\x3e\x05") == b"\2" + REFUSED, "EXEC_ASM while running")
    dezog.pause(0x9006, 1)
    pattern = bytes([0xC9]) + bytes((i * 7 + 3) & 0xFF for i in range(1, 1129))
    dezog.write(0x8000, pattern)
    before = dezog.registers()
    reply = dezog.exec_asm(b"\x3e\x05")
    check(len(reply) == 9 and reply[0] == 0 and reply[2] == 5, f"EXEC_ASM LD A,5: {reply.hex()}")
    check(dezog.registers() == before, "registers after EXEC_ASM")
    check(dezog.read(0x8000, 1129) == pattern, "memory at 0x8000 after EXEC_ASM")
    check(dezog.exec_asm(bytes(1025)) == b"\1" + REFUSED, "EXEC_ASM of 1,025 bytes")


def scenario_banks48(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT on the 48K")
    check(slots_of(dezog.registers()) == (0, 1, 1, 1), "the 48K's slots: ROM 0, then RAM 1")
    # The ROM calls 0x8000 in RAM, bank 1, for ever; the ROM is bank 0.
    in_rom = dezog.add_breakpoint(at_bank(0x8000, 0))
    in_ram = dezog.add_breakpoint(at_bank(0x8000, 1))
    dezog.breaks_at(0x8000, 1, in_ram, "0x8000 in RAM")
    dezog.remove_breakpoint(in_ram)
    main = dezog.add_breakpoint(at_bank(MAIN48, 0))
    dezog.breaks_at(MAIN48, 0, main, "the main loop in ROM")
    dezog.breaks_at(MAIN48, 0, main, "a call of 0x8000 stopped at the ROM's bank")
    dezog.remove_breakpoint(in_rom)


def scenario_banks128(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\3", "CMD_INIT on the 128K")
    slots = slots_of(dezog.registers())
    check(slots[:3] == (8, 5, 2) and slots[3] in (0, 3), f"the 128K's slots {slots}")
    # The ROM calls 0xC000 in bank 0, then in bank 3, for ever.
    bank3 = dezog.add_breakpoint(at_bank(0xC000, 3))
    dezog.breaks_at(0xC000, 3, bank3, "0xC000 in bank 3")
    check(slots_of(dezog.registers()) == (8, 5, 2, 3), "slots at bank 3")
    check(dezog.read(0xC001, 1) == b"\x33", "bank 3 at 0xC000")
    dezog.remove_breakpoint(bank3)
    bank0 = dezog.add_breakpoint(at_bank(0xC000, 0))
    bank7 = dezog.add_breakpoint(at_bank(0xC000, 7))
    dezog.breaks_at(0xC000, 0, bank0, "0xC000 in bank 0")
    check(slots_of(dezog.registers()) == (8, 5, 2, 0), "slots at bank 0")
    dezog.remove_breakpoint(bank0)
    rom9 = dezog.add_breakpoint(at_bank(MAIN128, 9))
    rom8 = dezog.add_breakpoint(at_bank(MAIN128, 8))
    dezog.breaks_at(MAIN128, 8, rom8, "the main loop in ROM 8")
    dezog.breaks_at(MAIN128, 8, rom8, "a pass through banks 0 and 3 stopped in bank 7 or ROM 9")
    for ident in (bank7, rom9, rom8):
        dezog.remove_breakpoint(ident)

    # A client's port write pages as the program's OUT does: ROM 9 and bank 3.
    dezog.pause(MAIN128, 8)
    check(dezog.request(CMD_WRITE_PORT, struct.pack("<HB", 0x7FFD, 0x13)) == b"", "WRITE_PORT reply")
    check(slots_of(dezog.registers()) == (9, 5, 2, 3), "slots after WRITE_PORT 0x7FFD 0x13")
    check(dezog.read(0xC001, 1) == b"\x33", "bank 3 after WRITE_PORT 0x7FFD 0x13")


def scenario_resumed(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.add_breakpoint(b"\0\x80\0")
    dezog.proceed(0)
    # Meanwhile the script resumes from every hit: a pause notification
    # sent for one would come before the reply to CMD_PAUSE.
    time.sleep(0.5)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"pause notification {got}")


def scenario_refused(port):
    dezog = Session(port)
    registers = dezog.registers()
    check(dezog.read(0x8000, 1) == b"\xc9", "READ_MEM while zqp holds control")
    check(dezog.request(CMD_SET_REGISTER, struct.pack("<BH", 0, 0x1234)) == b"", "refused SET_REGISTER reply")
    check(dezog.is_closed(), "the connection stays open after a refused SET_REGISTER")
    dezog.close()
    dezog = Session(port)
    check(dezog.registers() == registers, "a refused SET_REGISTER changed the registers")
    check(dezog.request(CMD_INIT, b"\2\1\0") == b"", "refused CMD_INIT reply")
    got = dezog.notification()
    pc = pc_of(registers)
    check(got == (255, pc, 1 if pc < 0x4000 else 2, "control held by zqp"), f"refusal notification {got}")
    check(dezog.request(CMD_LOOPBACK, b"end") == b"end", "connection after the refusal")


def scenario_handed(port):
    dezog = Session(port)
    dezog.set_register(0, 0x9000)
    check(pc_of(dezog.registers()) == 0x9000, "SET_REGISTER while dzrp holds control")
    check(dezog.request(CMD_INIT, b"\2\1\0")[:5] == b"\0\2\1\0\2", "CMD_INIT while dzrp holds control")
    dezog.proceed(0)
    check(dezog.request(CMD_CLOSE) == b"", "CMD_CLOSE reply")
    check(dezog.is_closed(), "CMD_CLOSE left the connection open")


def leave_stopped(port):
    """Stops at a breakpoint of its own, which it leaves armed."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    ident = dezog.add_breakpoint(b"\0\x80\0")
    dezog.breaks_at(0x8000, 1, ident, "its own breakpoint")
    return dezog


def scenario_leave_closing(port):
    dezog = leave_stopped(port)
    check(dezog.request(CMD_CLOSE) == b"", "CMD_CLOSE reply")
    check(dezog.is_closed(), "CMD_CLOSE left the connection open")


def scenario_leave_dropping(port):
    leave_stopped(port).close()


def scenario_next_client(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.proceed(0)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"the first notification after CONTINUE: {got}")


SCENARIOS = {name[len("scenario_"):]: function for name, function in globals().items()
             if name.startswith("scenario_")}

if __name__ == "__main__":
    SCENARIOS[sys.argv[2]](int(sys.argv[1]))
