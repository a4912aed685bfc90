/*
 * Checks the text dispatcher on the replies that don't depend on the machine: the help text, the
 * close signal and the answer to unknown words. A line is split into words, the first word is
 * matched without regard to case, and the reply comes back as one string with no newline at its
 * end. The help text is compared whole, so a change to any command's description has to be made in
 * the expected copy as well.
 */
#include "frontend/zqp/dispatch.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"

namespace frontend::zqp {
namespace {

// The help reply, 70 lines.
constexpr std::string_view kExpectedHelp = R"(commands:
  pmem <page>:<offset> [len]  read physical RAM without changing CPU mappings (1..4096 bytes)
  pmem write <page>:<offset> <byte...>  write physical RAM while paused; page and offset are hex
  status                     structured CPU, paging and execution status
  reset                      reset machine, pause, clear temporary debugger state
  audio status|capture <mixed|beeper|ay|dac> <frames> <path>|finish   bounded WAVE capture
  sd status|mount <0|1> <path> <read_only_overlay|writable>|unmount <0|1>   paused SD media changes
  runframes <count>          run up to 100000 frames; status reports progress and stop reason
  control status|acquire|release|handoff <controller>   debugger controller ownership
  c|continue                 resume execution
  runto <addr|sym>           run to a PC address (one-shot breakpoint)
  finish|fin                 run to the current subroutine's return address (step out; Next only)
  pause                      stop at the current instruction
  s|step [n]                 single-step n instructions (default 1)  [step-into]
  next|stepover              step over a CALL/RST/block-op (else single-step)
  sb|stepback [n]            reverse-step n snapshots (taken before each step/pause)
  frame                      print the frame counter
  frametimes|ft [clear]      emulator frame times: mean, p99, worst, and how many overran
  machine [16k|48k|128k|plus2a|plus3|next]   report or switch machine (takes effect next frame)
  reg [name[=val]]           dump regs / read one / set one (af,…,pc,af',…,a,f,…,l,ixh,iyl,i,r)
  mem <addr|sym> [len]       hex-dump len bytes (default 16) at addr (paging-resolved)
  mem write <addr|sym> <hex…>  poke bytes, e.g. mem write 8000 DE AD BE EF
  d|disasm <addr|sym> [n]    disassemble n instructions (default 8)
  state                      one-line CPU + paging summary
  get <path>                 read any state field, e.g. get bus.memory.mmu.slots
  nr <reg>                   read a nextreg (hex): live read-back value + stored raw byte
  bt|backtrace               shadow call/interrupt stack (needs debugging enabled; as for finish,
                             the call stack is kept on the Next only)
  isr                        are we inside an interrupt handler?
  overlays|ov                active memory overlays — which ROM the CPU really runs at $0000-$3FFF
  sprites|spr                visible sprites: raw attributes + resolved anchor/relative composition
  sprslots <start> [end]     sprite pattern slots as JSON (256 bytes/slot)
  sprram <path.png>          render sprite pattern RAM to a colour PNG (live palette)
  screenshot|shot <path.png> [ula,sprites,…]   save the frame, optionally only those layers
  bankshot <page> <path.png> render a physical RAM page AS the screen (10 = bank 5)
  layer|ly [name] [on|off]   list / toggle a renderer layer (ula lores tilemap layer2 sprites)
  dma                        recent zxnDMA transfers (src/dest + count + I/O flags)
  copper|cop                 copper mode/exec address + decoded WAIT/MOVE/NOP list
  pctrace <file>             append every instruction's `pc sp opcode` to a file (Next only)
  bp add pc <addr|sym> [if <c>]  add a (conditional) PC breakpoint, e.g. bp add pc 8000 if a==0x3b
  bp add pc <pg>:<off>       page-qualified breakpoint: Next 8 KB page:offset (05:1118), classic bank:address (03:C000)
  bp list | del <id> | clear manage breakpoints
  wp add mem <addr|sym> [r|w|rw]  memory watchpoint (break on read/write/either; default rw)
  wp add reg <reg> <cmp> <val>    register watchpoint: break wherever the comparison becomes
                             true, e.g. wp add reg sp < 7F00 — bound to no address
  wp list | del <id> | clear manage watchpoints
  map add <start>-<end> <pg>  declare which physical page backs a window of the address space,
                             e.g. map add 6000-9FFF 25 — for a region an allocator placed, whose
                             page the assembler could not know
  map del <start> | list | clear   manage declared windows
  sld|symbols [<file>]       load a symbol file, or report what is loaded
  sym <name>                 resolve one symbol: addr, bank, phys (offset into RAM, not SRAM), source position
  savestate|loadstate <file> save/restore full machine state
  loadsnapshot <file>        load a .sna/.snx/.z80/.nex via the host loader, then pause
  key <tok> [frames]         inject a key, or a chord joined by '+' (caps+a, sym+p); the keys, as for
                             --keys: a-z 0-9 enter space caps sym left right up down; also as
                             bare `enter`/`down`/… — drives the browser without a window
  mouse <dx> <dy> [buttons] [wheel]   move the pointer; buttons a held bitmask (1 L, 2 R, 4 M)
  serial                     report what serial faults are armed
  serial drop [n]            discard the next n received bytes (default 1)
  serial stall <ms> | delay <ms>   overrun the receiver, or make the far end go quiet
  serial framing-error | break on|off | clear
  script load <file>         load a Lua script (event handlers); eval <expr> | list
  q|quit                     close this connection
numbers: addresses and values are hex (8000, $8000, 0x8000; #32768 is decimal); counts are
  decimal. Where <addr|sym> is shown, a symbol name is taken too — but a
  number wins, so a label spelled like valid hex ('beef', 'add') still reads as the number
async events: while running, a stop pushes an unsolicited '*stopped pc=.. reason=bp id=..' line;
  with an SLD loaded it ends 'at=<file>:<line>', which is last because a path may hold a space
quoting: wrap a path with spaces in double quotes, e.g. savestate "/tmp/my save.qlsv")";

// The smallest set of parts a command context needs: a 48K on a blank 16 KB ROM, a session, and a
// slot for a requested machine switch. No symbols or program are loaded, since these tests never
// look at the CPU.
struct Dispatcher {
    machines::Spectrum48K machine{std::vector<std::uint8_t>(16384, 0)};
    session::DebugSession session;
    std::optional<machines::MachineKind> requested_machine;
    // The context refers to the three members above, so they are declared before it and have to
    // live as long as it does. The null pointer leaves one optional part of the context unset,
    // which none of the lines tried here needs.
    CommandContext context{machine, session, nullptr, requested_machine};

    // Calls the dispatcher directly, with no caller name, so neither control ownership nor the
    // bounded-run gate plays a part in these replies.
    std::string run(std::string_view line) { return execute_text_command(line, context); }
};

TEST(Dispatch, HelpIsTheFixedText) {
    Dispatcher dispatcher;
    const std::string help = dispatcher.run("help");
    EXPECT_EQ(help, kExpectedHelp);
    // Newlines stand between the lines and not after the last one, so 70 lines have 69 of them.
    // The check after this one pins down the missing final newline, which a client would otherwise
    // see as an extra empty line.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 69);
    EXPECT_FALSE(help.ends_with('\n'));
    EXPECT_NE(help.find("load a Lua script (event handlers)"), std::string::npos);
    // Extra words after the command are ignored, and so are spaces in front of it. Quotes are
    // removed wherever they stand and join with the text around them: "he" in quotes followed by
    // lp becomes the single word help.
    for (const char* line : {"HELP", "Help", "?", "help me", "  hElP  ", R"("he"lp)"}) EXPECT_EQ(dispatcher.run(line), help) << line;
}

TEST(Dispatch, QuitAndUnknownWords) {
    Dispatcher dispatcher;
    // The reply is byte 04 followed by "close", which tells the connection's owner to end it. The
    // literal has to stay in two pieces: a hex escape takes as many hex digits as follow, and the
    // c of "close" is one, so joined together it would be read as 4C.
    for (const char* line : {"quit", "QuIt", "q", "Q now"}) EXPECT_EQ(dispatcher.run(line), "\x04" "close") << line;
    // The reply repeats the first word alone, in the case it was typed, so "Foo bar" names Foo and
    // not foo. An empty line, one of spaces and a pair of empty quotes all give an empty word,
    // which is reported like any other unknown one instead of being passed over. Folding of case
    // doesn't turn the accented letter into a plain E, so that word isn't taken for help, and its
    // bytes come back unchanged.
    const std::pair<std::string_view, std::string_view> unknown[] = {
        {"Foo", "unknown command 'Foo' (try 'help')"},
        {"Foo bar", "unknown command 'Foo' (try 'help')"},
        {"", "unknown command '' (try 'help')"},
        {"   ", "unknown command '' (try 'help')"},
        {R"("")", "unknown command '' (try 'help')"},
        {"HÉLP", "unknown command 'HÉLP' (try 'help')"},
    };
    // One dispatcher serves all the rows, as an unknown word leaves no state behind that could
    // alter the next reply.
    for (const auto& [line, reply] : unknown) EXPECT_EQ(dispatcher.run(line), reply) << line;
}

}  // namespace
}  // namespace frontend::zqp
