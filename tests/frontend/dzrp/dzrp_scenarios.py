#!/usr/bin/env python3
"""DeZog's side of a session with a running 48K or 128K, over the DZRP server.

Usage: dzrp_scenarios.py PORT SCENARIO [ZQP_PORT]. Uses the client of the
server's own tests; exits with status 1 and a message on the first mismatch.
"""

import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "debugger", "dzrp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli"))
from dzrp_client import Client, check  # noqa: E402
from zqp_client import Zqp  # noqa: E402

CMD_INIT, CMD_CLOSE, CMD_GET_REGISTERS, CMD_SET_REGISTER = 1, 2, 3, 4
CMD_WRITE_BANK, CMD_CONTINUE, CMD_PAUSE, CMD_READ_MEM, CMD_WRITE_MEM = 5, 6, 7, 8, 9
CMD_SET_SLOT, CMD_SET_BORDER, CMD_LOOPBACK, CMD_WRITE_PORT, CMD_EXEC_ASM = 10, 12, 15, 21, 22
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


def refusal(text):
    """The reply of a refused WRITE_BANK or SET_SLOT."""
    return b"\1" + text.encode() + b"\0"


class Session(Client):
    def registers(self):
        registers = self.request(CMD_GET_REGISTERS)
        check(len(registers) > 28 and len(registers) == 29 + registers[28], f"GET_REGISTERS {registers.hex()}")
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
    check(dezog.request(CMD_WRITE_BANK, b"\5" + bytes(8191)) == refusal("a bank holds 8192 bytes, not 8191"),
          "WRITE_BANK")
    check(dezog.request(CMD_SET_SLOT, b"\3\5") == refusal("the ZX Spectrum 48K has no paging: slot 3 holds bank 11"),
          "SET_SLOT")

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
    check(slots_of(dezog.registers()) == (0, 1), "the 48K's two slots: ROM 0, then RAM 1")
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


# DeZog's registers of a .sna by DZRP number: PC, SP, AF, BC, DE, HL, IX, IY,
# AF', BC', DE', HL', IR, IM.
SNA_REGISTERS = [(0, 0x8000), (1, 0x7F00), (2, 0x1122), (3, 0x3344), (4, 0x5566), (5, 0x7788), (6, 0x99AA),
                 (7, 0xBBCC), (8, 0xDDEE), (9, 0x0102), (10, 0x0304), (11, 0x0506), (12, 0x3F00), (13, 1)]
# GET_REGISTERS offsets of the pairs above.
REGISTER_AT = {0: 0, 1: 2, 2: 4, 3: 6, 4: 8, 5: 10, 6: 12, 7: 14, 8: 16, 9: 18, 10: 20, 11: 22}


def bank_image(bank, program=b""):
    """A 16 KB bank: the program, then bytes that name the bank and their offset."""
    image = bytearray((bank * 16 + i // 1024) & 0xFF for i in range(16384))
    image[:len(program)] = program
    return bytes(image)


def load_sna(dezog, banks, slots):
    """DeZog's load of a .sna: border, each 16 KB bank as two 8 KB ones, the slots, the registers."""
    check(dezog.request(CMD_SET_BORDER, b"\2") == b"", "SET_BORDER reply")
    for bank, image in banks.items():
        for half in (0, 1):
            reply = dezog.request(CMD_WRITE_BANK, bytes([2 * bank + half]) + image[half * 8192:(half + 1) * 8192])
            check(reply == b"\0\0", f"WRITE_BANK {2 * bank + half}: {reply!r}")
    for slot, page in enumerate(slots):
        reply = dezog.request(CMD_SET_SLOT, bytes([slot, page]))
        check(reply == b"\0", f"SET_SLOT {slot} := {page}: {reply!r}")
    for number, value in SNA_REGISTERS:
        dezog.set_register(number, value)
    registers = dezog.registers()
    for number, value in SNA_REGISTERS[:12]:
        got = struct.unpack_from("<H", registers, REGISTER_AT[number])[0]
        check(got == value, f"register {number} read back {got:04X}, loaded {value:04X}")
    check((registers[25], registers[26]) == (0x3F, 1), f"I and IM read back {registers[25]}, {registers[26]}")
    return registers


def check_banks(dezog, banks_at):
    """Each address shows its bank's image, first and last byte."""
    for address, image in banks_at.items():
        check(dezog.read(address, 16384) == image, f"memory at {address:04X} read back")


# At 0x8000: copies the bytes at 0xC000 and 0xFFFF to 0x8100, then stops.
PROGRAM48 = bytes([0x3A, 0x00, 0xC0, 0x32, 0x00, 0x81, 0x3A, 0xFF, 0xFF, 0x32, 0x01, 0x81, 0x18, 0xFE])
END48 = 0x800C


def scenario_sna48(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT on the 48K")
    banks = {5: bank_image(5), 2: bank_image(2, PROGRAM48), 0: bank_image(0)}
    registers = load_sna(dezog, banks, (254, 255, 10, 11, 4, 5, 0, 1))
    check(slots_of(registers) == (0, 1), f"the 48K's slots after the load: {slots_of(registers)}")
    check_banks(dezog, {0x4000: banks[5], 0x8000: banks[2], 0xC000: banks[0]})

    # What a 128K file would need.
    check(dezog.request(CMD_WRITE_BANK, b"\7" + bytes(8192)) == refusal("bank 7 does not exist on the ZX Spectrum 48K"),
          "WRITE_BANK 7 on the 48K")
    check(dezog.request(CMD_SET_SLOT, b"\6\x0a") == refusal("the ZX Spectrum 48K has no paging: slot 6 holds bank 0"),
          "SET_SLOT 6 := 10 on the 48K")
    check_banks(dezog, {0x4000: banks[5], 0x8000: banks[2], 0xC000: banks[0]})

    end = dezog.add_breakpoint(struct.pack("<HB", END48, 0))
    dezog.proceed(0)
    got = dezog.notification()
    check(got == (2, END48, 2, f"breakpoint {end}"), f"the loaded program's end: {got}")
    check(dezog.read(0x8100, 2) == bytes([banks[0][0], banks[0][0x3FFF]]), "what the program copied")


# At 0x8000: copies the byte at 0xC000, pages bank 4 in, copies its byte, then stops.
PROGRAM128 = bytes([0x3A, 0x00, 0xC0, 0x32, 0x00, 0x81, 0x01, 0xFD, 0x7F, 0x3E, 0x04, 0xED, 0x79,
                    0x3A, 0x00, 0xC0, 0x32, 0x01, 0x81, 0x18, 0xFE])
END128 = 0x8013


def scenario_sna128(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\3", "CMD_INIT on the 128K")
    banks = {bank: bank_image(bank, PROGRAM128 if bank == 2 else b"") for bank in (5, 2, 3, 0, 1, 4, 6, 7)}
    registers = load_sna(dezog, banks, (254, 255, 10, 11, 4, 5, 6, 7))
    check(slots_of(registers)[1:] == (5, 2, 3), f"the 128K's slots after the load: {slots_of(registers)}")
    check_banks(dezog, {0x4000: banks[5], 0x8000: banks[2], 0xC000: banks[3]})

    check(dezog.request(CMD_WRITE_BANK, b"\x10" + bytes(8192))
          == refusal("bank 16 does not exist on the ZX Spectrum 128K"), "WRITE_BANK 16 on the 128K")
    check(dezog.request(CMD_SET_SLOT, b"\6\7")
          == refusal("slot 6 takes the lower half of a 16 KB bank, an even bank, not bank 7"), "SET_SLOT 6 := 7")
    check(dezog.request(CMD_SET_SLOT, b"\2\0")
          == refusal("the ZX Spectrum 128K pages only RAM into slots 6 and 7: slot 2 holds bank 10"),
          "SET_SLOT 2 := 0")
    check(slots_of(dezog.registers())[1:] == (5, 2, 3), "the slots after the refusals")

    end = dezog.add_breakpoint(struct.pack("<HB", END128, 0))
    dezog.proceed(0)
    got = dezog.notification()
    check(got == (2, END128, 3, f"breakpoint {end}"), f"the loaded program's end: {got}")
    check(dezog.read(0x8100, 2) == bytes([banks[3][0], banks[4][0]]), "what the program copied")
    check(slots_of(dezog.registers())[1:] == (5, 2, 4), "the program paged bank 4 in")


def scenario_bank3(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\3", "CMD_INIT on the 128K")
    bank3 = dezog.add_breakpoint(at_bank(0xC000, 3))
    dezog.breaks_at(0xC000, 3, bank3, "0xC000 in bank 3")


# A condition that never holds in the ROMs' loops, where A is 0xC9 or 0.
NEVER = b"a == 0x03"


def conditional(address, bank=None):
    """ADD_BREAKPOINT's payload for a breakpoint whose condition never holds."""
    return struct.pack("<HB", address, 0 if bank is None else bank + 1) + NEVER + b"\0"


def scenario_shared_address(port):
    """A breakpoint beside a conditional one on the same address stops there,
    whichever came first and whether either is banked."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.sock.settimeout(30)
    plain_kinds = {"plain": b"\0\x80\0", "banked": at_bank(0x8000, 1)}
    for conditional_bank in (None, 1):
        for name, plain_payload in plain_kinds.items():
            for conditional_first in (True, False):
                what = f"{name} beside a conditional (bank {conditional_bank}), conditional first: {conditional_first}"
                if conditional_first:
                    never = dezog.add_breakpoint(conditional(0x8000, conditional_bank))
                plain = dezog.add_breakpoint(plain_payload)
                if not conditional_first:
                    never = dezog.add_breakpoint(conditional(0x8000, conditional_bank))
                dezog.breaks_at(0x8000, 1, plain, what)
                dezog.remove_breakpoint(plain)
                dezog.remove_breakpoint(never)


def scenario_temporary_on_conditional(port):
    """CONTINUE's breakpoint and step over's on a conditional one stop there."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.sock.settimeout(30)
    never = dezog.add_breakpoint(conditional(0x8000))
    dezog.proceed(0, bp1=0x8000)
    got = dezog.notification()
    check(got == (0, 0x8000, 2, ""), f"CONTINUE to 0x8000: {got}")
    dezog.remove_breakpoint(never)

    # Step over the main loop's CALL, whose return lands on a conditional breakpoint.
    call = dezog.add_breakpoint(struct.pack("<HB", MAIN48, 0))
    dezog.breaks_at(MAIN48, 0, call, "the CALL")
    dezog.remove_breakpoint(call)
    dezog.add_breakpoint(conditional(MAIN48 + 3))
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, MAIN48 + 3, 1, ""), f"step over the CALL: {got}")


def scenario_listed(port, zqp_port):
    """A text client's `bp list` shows DeZog's banked and temporary breakpoints
    as they stand, and a stop at a temporary one names an id it listed."""
    dezog = Session(port)
    zqp = Zqp(zqp_port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    banked = dezog.add_breakpoint(at_bank(0x9000, 1))
    dezog.proceed(0, bp1=0x9001)
    listed = zqp.run("bp list").split("\n")
    check(len(listed) == 2 and listed[0] == f"#{banked} dzrp pc 01:9000" and listed[1].endswith(" dzrp runto 9001"),
          f"bp list: {listed}")
    temporary = int(listed[1][1:listed[1].index(" ")])

    # Moved to 0x9001 as it runs, where the temporary breakpoint stops it.
    dezog.remove_breakpoint(banked)
    dezog.set_register(0, 0x9001)
    got = dezog.notification()
    check(got == (0, 0x9001, 2, ""), f"the stop at 0x9001: {got}")
    stopped = zqp.event("*stopped pc=9001 ")
    check(stopped == f"*stopped pc=9001 reason=bp id={temporary}", f"ZQP stop line {stopped!r}")
    check(zqp.run("bp list") == "no breakpoints", "the temporary breakpoint outlived its stop")


def scenario_resumed(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.proceed(0)
    # Meanwhile the script resumes from every hit of its breakpoint: a pause
    # notification sent for one would come before the reply to CMD_PAUSE.
    time.sleep(0.5)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"pause notification {got}")


def scenario_beside_resuming_script(port):
    """The script resumes from every hit: DeZog's breakpoint after the main
    loop's CALL and its step over that CALL stop all the same."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.sock.settimeout(30)
    ident = dezog.add_breakpoint(struct.pack("<HB", MAIN48 + 3, 0))
    dezog.breaks_at(MAIN48 + 3, 0, ident, "DeZog's breakpoint")
    dezog.remove_breakpoint(ident)
    dezog.set_register(0, MAIN48)
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, MAIN48 + 3, 1, ""), f"step over the CALL: {got}")


# LD HL,9200 / INC (HL) / JR 9003: a count at 9200 of the passes through 9003.
COUNTING = bytes([0x21, 0x00, 0x92, 0x34, 0x18, 0xFD])


def scenario_continue_after_step(port):
    """A step over that lands on a breakpoint: the CONTINUE after it first
    executes the instruction there, and the breakpoint stops the next pass."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.sock.settimeout(30)
    dezog.write(0x9000, COUNTING)
    dezog.write(0x9200, b"\0")
    dezog.set_register(0, 0x9000)
    ident = dezog.add_breakpoint(struct.pack("<HB", 0x9003, 0))
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9003, 2, "step"), f"step over LD HL: {got}")
    dezog.breaks_at(0x9003, 1, ident, "the CONTINUE after the step")
    check(dezog.read(0x9200, 1) == b"\1", f"passes counted: {dezog.read(0x9200, 1).hex()}")


def scenario_pc_set_while_halted(port, zqp_port):
    """Stopped in a HALT, DeZog moves the PC: the CPU leaves the halt and the
    next step executes the instruction at the new PC; ZQP's `state` shows the
    halt while there is one."""
    dezog = Session(port)
    zqp = Zqp(zqp_port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.write(0x9000, b"\x76")
    dezog.write(0x9005, bytes([0x3E, 0x05, 0x18, 0xFE]))
    dezog.set_register(0, 0x9000)
    dezog.proceed(1)
    got = dezog.notification()
    check(got[3] == "step", f"step over HALT: {got}")
    state = zqp.run("state")
    check(state.endswith(" halt"), f"state in the HALT: {state!r}")
    dezog.set_register(0, 0x9005)
    state = zqp.run("state")
    check(not state.endswith(" halt"), f"state after the PC moved: {state!r}")
    dezog.proceed(1)
    got = dezog.notification()
    check(got == (0, 0x9007, 2, "step"), f"step at the PC set: {got}")
    check(af_of(dezog.registers()) >> 8 == 5, "LD A,5 ran")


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


def scenario_init_close(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    check(dezog.request(CMD_CLOSE) == b"", "CMD_CLOSE reply")


def scenario_init_drop(port):
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.close()
    # The server takes the next client once the first one's end is queued.
    Session(port).registers()


def zqp_line(zqp_port, line):
    """The reply of a text client's line, on a connection of its own."""
    text = Zqp(zqp_port)
    try:
        return text.run(line)
    finally:
        text.close()


def scenario_switch_to_48k(port, zqp_port):
    """On a 128K: a plain breakpoint and one in bank 3; a text client switches to the 48K."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\3", "CMD_INIT on the 128K")
    ident = dezog.add_breakpoint(b"\0\x80\0")
    dezog.add_breakpoint(at_bank(0xC000, 3))
    reply = zqp_line(int(zqp_port), "machine 48k")
    check(reply == "machine -> 48k (DZRP breakpoints dropped: 2 ($C000 in bank 3))", f"machine 48k: {reply!r}")
    # The 48K's ROM calls 0x8000 for ever.
    got = dezog.notification()
    check(got == (2, 0x8000, 2, f"breakpoint {ident}"), f"the breakpoint on the 48K: {got}")
    check(slots_of(dezog.registers()) == (0, 1), "the 48K's slots")
    dezog.remove_breakpoint(ident)
    dezog.proceed(0)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"after the removal, the first notification: {got}")


# CALL 9100 / LD A,1 / LD (9202),A / JR 9000; at 9100 a routine that loops
# until 9201 holds a non-zero byte, then returns.
PASSING_CALL = {
    0x9000: bytes([0xCD, 0x00, 0x91, 0x3E, 0x01, 0x32, 0x02, 0x92, 0x18, 0xF6]),
    0x9100: bytes([0x3A, 0x01, 0x92, 0xB7, 0x28, 0xFA, 0xC9]),
    0x9200: bytes(3),
}


def scenario_paused_step_over(port):
    """A step over the CALL ended by a pause: the continue after it runs past
    the call's return, where the step would have stopped."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\2", "CMD_INIT")
    dezog.sock.settimeout(30)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    check(dezog.notification()[0] == 1, "pause notification")
    for address, code in PASSING_CALL.items():
        dezog.write(address, code)
    dezog.set_register(0, 0x9000)
    dezog.proceed(1)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"the pause that ends the step over: {got}")
    dezog.write(0x9201, b"\1")
    dezog.proceed(0)
    deadline = time.monotonic() + 120
    while dezog.read(0x9202, 1) != b"\1":
        check(time.monotonic() < deadline, "the program never passed the call's return")
        time.sleep(0.01)
    check(dezog.request(CMD_PAUSE) == b"", "CMD_PAUSE reply")
    got = dezog.notification()
    check(got[0] == 1 and got[3] == "pause", f"the first notification after the CONTINUE: {got}")


def scenario_remove_dropped_after_switch(port, zqp_port):
    """On a 128K: a breakpoint in bank 3, which a switch to the 48K drops; a
    text client's breakpoint added after the switch outlives DeZog's removal
    of the dropped one."""
    dezog = Session(port)
    check(dezog.request(CMD_INIT, b"\2\1\0DeZog\0")[:5] == b"\0\2\1\0\3", "CMD_INIT on the 128K")
    dropped = dezog.add_breakpoint(at_bank(0xC000, 3))
    zqp = Zqp(zqp_port)
    reply = zqp.run("machine 48k")
    check(reply.startswith("machine -> 48k"), f"machine 48k: {reply!r}")
    deadline = time.monotonic() + 120
    while not zqp.run("machine").startswith("machine 48k"):
        check(time.monotonic() < deadline, "the switch never happened")
        time.sleep(0.01)
    added = zqp.run("bp add pc 9000")
    check(added.startswith("bp #") and added.endswith(" added"), f"bp add: {added!r}")
    user = int(added[len("bp #"):-len(" added")])
    dezog.remove_breakpoint(dropped)
    listed = zqp.run("bp list")
    check(listed == f"#{user} pc 9000", f"bp list after removing {dropped}: {listed!r}")


SCENARIOS = {name[len("scenario_"):]: function for name, function in globals().items()
             if name.startswith("scenario_")}

if __name__ == "__main__":
    SCENARIOS[sys.argv[2]](int(sys.argv[1]), *(int(argument) for argument in sys.argv[3:]))
