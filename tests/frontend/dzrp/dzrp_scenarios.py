#!/usr/bin/env python3
"""DeZog's side of a session with a running 48K, over the DZRP server.

Usage: dzrp_scenarios.py PORT SCENARIO. Uses the client of the server's own
tests; exits with status 1 and a message on the first mismatch.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "debugger", "dzrp"))
from dzrp_client import Client, check  # noqa: E402

CMD_INIT, CMD_CLOSE, CMD_GET_REGISTERS, CMD_SET_REGISTER = 1, 2, 3, 4
CMD_WRITE_BANK, CMD_CONTINUE, CMD_PAUSE, CMD_READ_MEM, CMD_WRITE_MEM = 5, 6, 7, 8, 9
CMD_SET_SLOT, CMD_LOOPBACK, CMD_EXEC_ASM = 10, 15, 22
CMD_ADD_BREAKPOINT, CMD_REMOVE_BREAKPOINT = 40, 41

NAME = b"Quorlan ZX Spectrum Next Emulator v1.0.0-rc3"
REFUSED = bytes(8)


def pc_of(registers):
    return struct.unpack_from("<H", registers)[0]


def af_of(registers):
    return struct.unpack_from("<H", registers, 4)[0]


class Session(Client):
    def registers(self):
        registers = self.request(CMD_GET_REGISTERS)
        check(len(registers) == 29 and registers[28] == 0, f"GET_REGISTERS {registers.hex()}")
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

    def pause(self, pc):
        check(self.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
        got = self.notification()
        check(got == (1, pc, 0, "pause"), f"pause notification {got}")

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
    check(got == (2, 0x8000, 0, f"breakpoint {ident}"), f"breakpoint notification {got}")
    dezog.remove_breakpoint(ident)

    # Steps over LD A,1 / CALL 9010 / NOP / JR $, with RET at 9010.
    dezog.write(0x9000, bytes([0x3E, 0x01, 0xCD, 0x10, 0x90, 0x00, 0x18, 0xFE]))
    dezog.write(0x9010, bytes([0xC9]))
    dezog.set_register(0, 0x9000)
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9002, 0, "step"), f"step over LD A,1: {got}")
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9005, 0, ""), f"step over CALL: {got}")
    check(pc_of(dezog.registers()) == 0x9005, "PC after the CALL")
    dezog.proceed(2)
    got = dezog.notification()
    check(got == (255, 0x9005, 0, "call stack empty"), f"step out: {got}")
    ident = dezog.add_breakpoint(b"\6\x90\0")
    dezog.proceed(7)
    got = dezog.notification()
    check(got == (2, 0x9006, 0, f"breakpoint {ident}"), f"an unknown mode runs on: {got}")
    dezog.remove_breakpoint(ident)
    dezog.pause(0x9006)
    dezog.pause(0x9006)

    ident = dezog.add_breakpoint(b"\0\x80\6")
    dezog.remove_breakpoint(ident)
    ident = dezog.add_breakpoint(b"\0\x80\0a ==\0")
    dezog.remove_breakpoint(ident)
    check(dezog.request(CMD_WRITE_BANK, b"\5" + bytes(8191)) == b"\1bank write rejected\0", "WRITE_BANK")
    check(dezog.request(CMD_SET_SLOT, b"\3\5") == b"\1", "SET_SLOT")

    # Snippets: refused while running, then run while paused with everything put back.
    dezog.proceed(0)
    check(dezog.exec_asm(b"\x3e\x05") == b"\2" + REFUSED, "EXEC_ASM while running")
    dezog.pause(0x9006)
    pattern = bytes([0xC9]) + bytes((i * 7 + 3) & 0xFF for i in range(1, 1129))
    dezog.write(0x8000, pattern)
    before = dezog.registers()
    reply = dezog.exec_asm(b"\x3e\x05")
    check(len(reply) == 9 and reply[0] == 0 and reply[2] == 5, f"EXEC_ASM LD A,5: {reply.hex()}")
    check(dezog.registers() == before, "registers after EXEC_ASM")
    check(dezog.read(0x8000, 1129) == pattern, "memory at 0x8000 after EXEC_ASM")
    check(dezog.exec_asm(bytes(1025)) == b"\1" + REFUSED, "EXEC_ASM of 1,025 bytes")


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
    check(got == (255, pc_of(registers), 0, "control held by zqp"), f"refusal notification {got}")
    check(dezog.request(CMD_LOOPBACK, b"end") == b"end", "connection after the refusal")


def scenario_handed(port):
    dezog = Session(port)
    dezog.set_register(0, 0x9000)
    check(pc_of(dezog.registers()) == 0x9000, "SET_REGISTER while dzrp holds control")
    check(dezog.request(CMD_INIT, b"\2\1\0")[:5] == b"\0\2\1\0\2", "CMD_INIT while dzrp holds control")
    dezog.proceed(0)
    check(dezog.request(CMD_CLOSE) == b"", "CMD_CLOSE reply")
    check(dezog.is_closed(), "CMD_CLOSE left the connection open")


SCENARIOS = {name[len("scenario_"):]: function for name, function in globals().items()
             if name.startswith("scenario_")}

if __name__ == "__main__":
    SCENARIOS[sys.argv[2]](int(sys.argv[1]))
