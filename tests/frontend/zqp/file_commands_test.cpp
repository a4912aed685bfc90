/*
 * Runs the debugger's file commands as typed lines and compares their replies with what is then on
 * disk, in the machine and in the session. A Commands object wraps one machine, a 48K, a 128K or a
 * Next, and its run() takes a line and returns the reply text. The tests cover pictures,
 * savestates, snapshots, PC traces and symbol files, each within a scratch folder of its own where
 * files are written. Much of the care goes to failures: a refused command must leave no new file,
 * keep the previous one, and neither block nor read a huge input.
 */
#include "frontend/zqp/file_commands.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "support/child_process.hpp"
#include "support/thread_clock.hpp"

namespace frontend::zqp {
namespace {

namespace fs = std::filesystem;

// Returns "ok" or the tool's whole output, error stream included, so a failed comparison shows
// what is wrong with the picture. The path goes into a shell command unquoted: a caller whose path
// has a space must add the quotes. The pngcheck tool has to be installed.
std::string pngcheck(const fs::path& path) {
    std::string output;
    const int status = test_support::run_command("pngcheck " + path.string() + " 2>&1", &output);
    return status == 0 ? "ok" : output;
}

TEST(FileCommands, Pictures) {
    const fs::path dir = test_support::scratch_dir("zqp_pictures");
    Commands classic(Commands::spectrum48k());
    const std::string shot = (dir / "classic.png").string();
    EXPECT_EQ(classic.run("screenshot " + shot), "saved screenshot (352x296) to " + shot);
    EXPECT_EQ(pngcheck(shot), "ok");
    // Pages are 8K halves of the 16K banks, so page 10 is the first half of bank 5, which the 48K
    // has, and page 14 that of bank 7, which it lacks. The picture replaces the screenshot at the
    // same path.
    EXPECT_EQ(classic.run("bankshot 10 " + shot), "saved bank 10 as screen (352x296) to " + shot);
    EXPECT_EQ(pngcheck(shot), "ok");
    const std::string absent = (dir / "absent.png").string();
    EXPECT_EQ(classic.run("bankshot 255 " + absent), "error: no page 255 on this machine");
    EXPECT_EQ(classic.run("bankshot 14 " + absent), "error: no page 14 on this machine") << "bank 7 is the 128K's";
    // Checked after both refusals: the page is judged before the output is created, so no empty
    // file stays behind.
    EXPECT_FALSE(fs::exists(absent));
    const std::string never = (dir / "never.png").string();
    EXPECT_EQ(classic.run("sprram " + never), "error: sprite SRAM only on the Next");
    EXPECT_FALSE(fs::exists(never));
    EXPECT_EQ(classic.run("sprslots 5"), "");

    Commands next(Commands::next());
    // The layer list given to a screenshot holds for that picture only. The state is noted here
    // and compared afterwards, so a list that stuck to the machine would be found.
    const std::string layers_before = next.run("layer");
    const std::string wide = (dir / "next with space.png").string();
    EXPECT_EQ(next.run("shot \"" + wide + "\" ula,sprites"), "saved screenshot (640x256) to " + wide);
    EXPECT_EQ(pngcheck("'" + wide + "'"), "ok");
    EXPECT_EQ(next.run("layer"), layers_before);
    const std::string sprites = (dir / "sprites.png").string();
    EXPECT_TRUE(next.run("sprram " + sprites).starts_with("saved sprite SRAM ("));
    EXPECT_EQ(pngcheck(sprites), "ok");
    EXPECT_EQ(next.run("sprslots 5"), next.machine().sprite_slots_json(5, 5));
    // An end that cannot be read is ignored and the start is used for both. In the next line "+6"
    // is read as slot 6, an absolute end, not as 5 + 6.
    EXPECT_EQ(next.run("sprslots 5 x"), next.machine().sprite_slots_json(5, 5));
    EXPECT_EQ(next.run("sprslots 5 +6"), next.machine().sprite_slots_json(5, 6));

    // An unreadable start gives the usage text, "$5" included. A short name such as loadsnap is
    // answered with the full name. The two paths at the end fail at different points: the first
    // cannot be opened, while /dev/full opens but refuses each write, so write errors must be
    // noticed too.
    const std::pair<const char*, std::string> usage[] = {
        {"screenshot", "usage: screenshot <path.png> [ula,sprites,…]"},
        {"bankshot 10", "usage: bankshot <page> <path.png>"},
        {"bankshot x a.png", "usage: bankshot <page> <path.png>"},
        {"sprram", "usage: sprram <path.png>"},
        {"sprslots x", "usage: sprslots <start> [end]"},
        {"sprslots $5", "usage: sprslots <start> [end]"},
        {"savestate", "usage: savestate <file>"},
        {"loadstate", "usage: loadstate <file>"},
        {"loadsnap", "usage: loadsnapshot <file.sna|snx|z80|nex>"},
        {"pctrace", "usage: pctrace <file>"},
        {"screenshot /nonexistent/a.png", "error: /nonexistent/a.png: No such file or directory"},
        {"screenshot /dev/full", "error: /dev/full: No space left on device"},
    };
    for (const auto& [line, reply] : usage) EXPECT_EQ(next.run(line), reply) << line;
}

TEST(FileCommands, SavestateThenLoadstate) {
    const fs::path dir = test_support::scratch_dir("zqp_states");
    Commands zqp(Commands::spectrum48k());
    zqp.load(0x8000, {0x3E, 0x42});
    const std::string path = (dir / "my state.qlsv").string();
    EXPECT_EQ(zqp.run("savestate \"" + path + "\""), "saved " + path);
    // After the save, both the PC and a byte of memory are changed, so the checks below can pass
    // only if the load brings both back.
    zqp.run("step");
    zqp.run("mem write 8000 00");
    // Set by hand to show that loading a state leaves the machine running if it was running,
    // unlike loadsnapshot, which pauses.
    zqp.session.paused = false;
    EXPECT_EQ(zqp.run("loadstate \"" + path + "\""), "loaded " + path);
    EXPECT_EQ(zqp.machine().pc(), 0x8000);
    EXPECT_EQ(zqp.run("mem 8000 2"), "8000  3E 42\n");
    EXPECT_FALSE(zqp.session.paused);
    EXPECT_EQ(zqp.run("sb"), "no earlier state in history") << "the load ends the step-back history";
    // The refused step back must not have moved the PC either.
    EXPECT_EQ(zqp.machine().pc(), 0x8000);

    EXPECT_EQ(zqp.run("savestate /nonexistent/x.qlsv"), "error: /nonexistent/x.qlsv: No such file or directory");
    EXPECT_EQ(zqp.run("loadstate /nonexistent/x.qlsv"), "error: /nonexistent/x.qlsv: No such file or directory");
    test_support::write_text(dir / "junk.qlsv", "not a savestate");
    EXPECT_TRUE(zqp.run("loadstate " + (dir / "junk.qlsv").string()).starts_with("error: "));
}

// A restore leaves each slot with its card or empty, never with a card that
// has no image, and the reply tells what became of the cards.
TEST(FileCommands, LoadstateLeavesEveryCardWhatItIs) {
    const fs::path dir = test_support::scratch_dir("zqp_state_cards");
    const fs::path card = dir / "c.img";
    test_support::write_file(card, std::vector<std::uint8_t>(512 * 64, 0));
    const std::string image = card.string();
    const std::string with_card = (dir / "with_card.qlsv").string();
    const std::string without = (dir / "without.qlsv").string();
    Commands zqp(Commands::next());
    zqp.session.paused = true;
    // Asks anew at each call, so it shows the slot as it is at that moment: null for an empty
    // slot, otherwise an object with the image path.
    const auto slot0 = [&zqp] { return nlohmann::json::parse(zqp.run("sd status"))["slots"][0]; };

    // One state is saved with the card in and one with the slot empty. Each is then loaded while
    // the slot is the other way round, and either way the slot ends up empty, with a warning that
    // gives the reason.
    ASSERT_TRUE(zqp.run("sd mount 0 " + image + " writable").starts_with("{"));
    EXPECT_EQ(zqp.run("savestate " + with_card), "saved " + with_card);
    ASSERT_TRUE(zqp.run("sd unmount 0").starts_with("{"));
    EXPECT_EQ(zqp.run("savestate " + without), "saved " + without);
    EXPECT_EQ(zqp.run("loadstate " + with_card),
              "loaded " + with_card +
                  "\nwarning: SD slot 0 is left empty: the restored state has a card in it, but no card image is "
                  "attached to it here");
    EXPECT_TRUE(slot0().is_null());

    ASSERT_TRUE(zqp.run("sd mount 0 " + image + " writable").starts_with("{"));
    EXPECT_EQ(zqp.run("loadstate " + without),
              "loaded " + without + "\nwarning: SD slot 0 (" + image +
                  "): the card was taken out: the restored state has this slot empty");
    EXPECT_TRUE(slot0().is_null());

    ASSERT_TRUE(zqp.run("sd mount 0 " + image + " writable").starts_with("{"));
    // Saved again so that the state matches the card as mounted now. Only the file's time is then
    // moved on by two seconds, its content untouched, which is enough for the warning; the card
    // stays in its slot.
    EXPECT_EQ(zqp.run("savestate " + with_card), "saved " + with_card);
    fs::last_write_time(card, fs::last_write_time(card) + std::chrono::seconds(2));
    EXPECT_EQ(zqp.run("loadstate " + with_card),
              "loaded " + with_card + "\nwarning: SD slot 0 (" + image +
                  ") changed since the restored state was saved: NextZXOS may hold a stale view of the card; files "
                  "written now may damage the file system");
    EXPECT_EQ(slot0()["path"], image);
}

TEST(FileCommands, LoadstateRefusesWhatIsNoRegularFile) {
    const fs::path dir = test_support::scratch_dir("zqp_fifo");
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Commands zqp(Commands::spectrum48k());
    // Nothing ever opens the other end of the pipe, so the type must be checked before the path is
    // opened for reading.
    for (const std::string& path : {fifo.string(), std::string("/dev/zero"), dir.string()}) {
        // A FIFO would block for good; /dev/zero would be read for seconds of processor time.
        const auto started = test_support::ThreadCpuClock::now();
        EXPECT_EQ(zqp.run("loadstate " + path), "error: " + path + ": not a regular file");
        // Processor time is measured rather than elapsed time, so a busy computer cannot fail the
        // check. It catches the long read of /dev/zero; a blocked pipe uses no processor time and
        // would show as a hang instead.
        EXPECT_LT(test_support::ThreadCpuClock::now() - started, std::chrono::seconds(2)) << path;
    }
}

TEST(FileCommands, AFailedSaveLeavesThePreviousFile) {
    const fs::path dir = test_support::scratch_dir("zqp_failed_save");
    const fs::path path = dir / "state.qlsv";
    test_support::write_text(path, "the previous file");
    // A write that the file-size limit cuts short.
    const auto outcome = test_support::run_in_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit of 64 bytes, less than a state needs. With SIGXFSZ ignored, a
            // write past the limit fails with an error that the command can report; by default the
            // signal would end the process.
            const rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Commands zqp(Commands::spectrum48k());
            return zqp.run("savestate " + path.string());
        },
        0, std::chrono::seconds(60));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, "error: " + path.string() + ": File too large");
    EXPECT_EQ(test_support::read_file(path), std::vector<std::uint8_t>({'t', 'h', 'e', ' ', 'p', 'r', 'e', 'v', 'i', 'o',
                                                                         'u', 's', ' ', 'f', 'i', 'l', 'e'}));
    // A single entry in the folder: a partly written file must not be left beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileCommands, ASaveIntoAReadOnlyFolderLeavesThePreviousFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
    const fs::path dir = test_support::scratch_dir("zqp_read_only");
    const fs::path path = dir / "state.qlsv";
    test_support::write_text(path, "the previous file");
    // Mode 0555 forbids new entries in the folder, but the old file itself can still be written by
    // its owner. The refusal below thus shows that a save first creates another file instead of
    // overwriting the old one in place.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    Commands zqp(Commands::spectrum48k());
    // A plain EXPECT, so that a mismatch does not end the test before the folder's mode is put
    // back; a folder left read-only could not be emptied.
    EXPECT_EQ(zqp.run("savestate " + path.string()), "error: " + path.string() + ": Permission denied");
    ::chmod(dir.c_str(), 0755);
    // 17 is the length of the text written at the start.
    EXPECT_EQ(test_support::read_file(path).size(), 17u);
}

TEST(FileCommands, LoadsnapshotPauses) {
    const fs::path dir = test_support::scratch_dir("zqp_snapshot");
    // A 48K SNA: SP at FF00, where the PC 1234 waits to be popped.
    std::vector<std::uint8_t> sna(27 + 49152, 0);
    // Bytes 23 and 24 of the 27-byte header hold SP with the low byte first, and byte 25 the
    // interrupt mode. The format has no field for the PC, which is why it has to lie on the stack.
    sna[23] = 0x00;
    sna[24] = 0xFF;
    sna[25] = 1;
    // The RAM image begins at address 0x4000 right after the header, so address 0xFF00 is at 27 +
    // 0xBF00, or 48923. The low byte 0x34 comes first.
    sna[27 + 0xFF00 - 0x4000] = 0x34;
    sna[27 + 0xFF01 - 0x4000] = 0x12;
    test_support::write_file(dir / "game.sna", sna);
    Commands zqp(Commands::spectrum48k());
    // Three instructions of two bytes each: the steps end at 8006 and fill the step-back history,
    // which the load then has to discard.
    zqp.load(0x8000, {0x3E, 0x42, 0x3E, 0x43, 0x3E, 0x44});
    EXPECT_EQ(zqp.run("step 3"), "pc=8006");
    const std::string path = (dir / "game.sna").string();
    EXPECT_EQ(zqp.run("loadsnapshot " + path), "loaded " + path + "; paused pc=1234");
    EXPECT_TRUE(zqp.session.paused);
    EXPECT_EQ(zqp.session.stop_reason, "pause");
    EXPECT_EQ(zqp.run("sb"), "no earlier state in history") << "the steps belong to the program before";
    EXPECT_EQ(zqp.machine().pc(), 0x1234);
    // The snapshot's RAM is all zero here except for the stacked PC, so the 3E of the program
    // before must be gone.
    EXPECT_EQ(zqp.run("mem 8000 1"), "8000  00\n");
    EXPECT_TRUE(zqp.run("loadsnap " + (dir / "missing.sna").string()).starts_with("load error: "));
}

// The peak resident size of this process, in KB.
long peak_kb() {
    // On Linux ru_maxrss is in kilobytes. It is a high-water mark that never falls, so the
    // difference between two calls shows only growth beyond the earlier peak.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 1000 MB file (sparse) is refused by its extension or its size before
// anything is read: the process never grows by a file's worth.
TEST(FileCommands, LoadsnapshotRefusesAHugeFileUnread) {
    const fs::path dir = test_support::scratch_dir("zqp_huge_snapshot");
    const std::string z80 = (dir / "huge.z80").string();
    const std::string img = (dir / "card.img").string();
    for (const std::string& path : {z80, img}) {
        test_support::write_text(path, "");
        // 1000 << 20 is 1048576000 bytes. Growing the empty file this way writes no data, so it
        // takes up almost no space on a file system with sparse files.
        fs::resize_file(path, std::uintmax_t{1000} << 20);
    }
    struct Case {
        const char* name;
        std::unique_ptr<machines::Machine> machine;
        std::string path;
        std::string reply;
    };
    // Both machines refuse the .z80 file by its size, though the Next words it differently, and
    // the image by its extension, whatever its size.
    Case cases[] = {
        {"48K, Z80", Commands::spectrum48k(), z80, "load error: file larger than 4195159 bytes"},
        {"Next, Z80", Commands::next(), z80, "load error: cannot read Z80: " + z80 + ": file larger than 4195159 bytes"},
        {"48K, card image", Commands::spectrum48k(), img, "load error: unsupported snapshot extension: img"},
        {"Next, card image", Commands::next(), img, "load error: unsupported snapshot extension: img"},
    };
    // Not a const reference, because the machine is moved out of the case into its Commands
    // object; each case can be run only once.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commands zqp(std::move(c.machine));
        // Taken after the machine is built, so its own memory does not count. The bound, 64 << 10
        // KB, is 64 MB, far below the size of the file.
        const long before = peak_kb();
        EXPECT_EQ(zqp.run("loadsnapshot " + c.path), c.reply);
        EXPECT_LT(peak_kb() - before, 64L << 10) << "KB more at the peak";
    }
}

TEST(FileCommands, PcTrace) {
    const fs::path dir = test_support::scratch_dir("zqp_trace");
    Commands classic(Commands::spectrum48k());
    for (const char* line : {"pctrace a.txt", "pctrace off"}) {
        EXPECT_EQ(classic.run(line), "pctrace is only available on the Next, not ZX Spectrum 48K") << line;
    }

    Commands zqp(Commands::next());
    zqp.load(0x8000, {0x00, 0x00, 0x00});
    const fs::path first = dir / "first.txt";
    // Text already in the file must survive: a trace is appended, not started over.
    test_support::write_text(first, "old trace\n");
    EXPECT_EQ(zqp.run("pctrace " + first.string()), "pc-trace -> " + first.string());
    EXPECT_EQ(zqp.run("step 2"), "pc=8002");
    EXPECT_EQ(zqp.run("pctrace off"), "pc-trace stopped");
    const auto traced = test_support::read_file(first);
    // Each step writes one line with the PC before the instruction runs: two steps from 8000 log
    // 8000 and 8001 and stop at 8002. The file is read only after the trace is stopped, so that
    // all of it has been written.
    EXPECT_EQ(std::string(traced.begin(), traced.end()), "old trace\n8000 FF00 00\n8001 FF00 00\n");
    EXPECT_EQ(zqp.run("pctrace off"), "pc-trace was not running");
    const fs::path second = dir / "second.txt";
    EXPECT_EQ(zqp.run("pctrace " + second.string()), "pc-trace -> " + second.string());
    EXPECT_EQ(zqp.run("reset"), zqp.run("reset"));  // a reset keeps the trace
    zqp.run("step");
    EXPECT_EQ(zqp.run("pctrace off"), "pc-trace stopped");
    // One trace line is 13 characters with its line end, as in "8000 FF00 00". A single line shows
    // that the trace outlived both resets and that the resets logged nothing themselves.
    EXPECT_EQ(test_support::read_file(second).size(), 13u);
    EXPECT_EQ(zqp.run("pctrace /nonexistent/t.txt"), "pctrace error: No such file or directory");
    // Only the two traces: the refused commands created no file in this folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(FileCommands, SymbolsAndAnnotations) {
    const fs::path dir = test_support::scratch_dir("zqp_symbols");
    Commands zqp(Commands::spectrum48k());
    EXPECT_EQ(zqp.run("sld"), "no symbols loaded");
    const fs::path sld = dir / "game.sld";
    test_support::write_text(sld, "|SLD.data.version|1\n"
                                  "a.asm|1||0|-1|32768|L|,main,,\n"
                                  "a.asm|2||0|-1|32768|K|!assert a == 1\n"
                                  "a.asm|3||0|-1|32784|K|!debug hi\n"
                                  "a.asm|4||0|-1|32800|K|!watch sp < $7F00\n"
                                  "a.asm|5||0|-1|32816|K|!todo later\n");
    EXPECT_EQ(zqp.run("sld " + sld.string()),
              "loaded " + sld.string() + " (sld), 3 annotation(s) armed"
              "\nwarning: a.asm:5: unknown annotation '!todo' (this build acts on !assert, !debug, !watch)");
    EXPECT_EQ(zqp.run("symbols"), "1 symbols, 4 annotations, 8192 byte pages");
    EXPECT_EQ(zqp.session.annotation_ids.size(), 3u);

    // A plain symbol file is added to the SLD data rather than replacing it. The annotations are
    // armed again, so the reply repeats their count and the warning, and the summary lists the
    // plain symbols separately.
    const fs::path sym = dir / "game.sym";
    test_support::write_text(sym, "start\t$8000\n");
    EXPECT_EQ(zqp.run("symbols " + sym.string()), "loaded " + sym.string() + " (symbols), 3 annotation(s) armed"
              "\nwarning: a.asm:5: unknown annotation '!todo' (this build acts on !assert, !debug, !watch)");
    EXPECT_EQ(zqp.run("symbols"), "1 symbols, 4 annotations, 8192 byte pages, 1 plain symbols");
    EXPECT_TRUE(zqp.run("sld " + (dir / "missing.sld").string()).starts_with("sld error: failed to read "));
}

// Programs that sjasmplus assembled for a DEVICE, whose SLD pages every
// record (tests/frontend/run/fixtures): on the 48K every annotation can fire;
// on the 128K the reply names those in a bank paged at 0xC000, which the Next
// checks. Comments that only mention a keyword are no annotations and warn
// nothing.
TEST(FileCommands, SldRepliesCountWhatCanFire) {
    const fs::path fixtures = test_support::source_dir() / "tests/frontend/run/fixtures";
    Commands spectrum48k(Commands::spectrum48k());
    const fs::path annotated = fixtures / "annotated.sld";
    EXPECT_EQ(spectrum48k.run("sld " + annotated.string()),
              "loaded " + annotated.string() + " (sld), 4 annotation(s) armed");
    EXPECT_EQ(spectrum48k.run("sld"), "2 symbols, 4 annotations, 16384 byte pages");

    // Of the same four annotations the 128K arms two and names the other two with file and line,
    // while the Next below arms all four.
    Commands spectrum128k(Commands::spectrum128k());
    const fs::path banked = fixtures / "banked128.sld";
    EXPECT_EQ(spectrum128k.run("sld " + banked.string()),
              "loaded " + banked.string() +
                  " (sld), 2 annotation(s) armed, 2 page-qualified and inert on this machine: banked128.asm:14, "
                  "banked128.asm:17");

    Commands next(Commands::next());  // checks every page
    EXPECT_EQ(next.run("sld " + banked.string()), "loaded " + banked.string() + " (sld), 4 annotation(s) armed");
}

// An export in another of the assembler's formats gives no symbol: the reply
// says so. A plain export alone counts as loaded symbols.
TEST(FileCommands, ExportsWithoutSymbolsWarn) {
    const fs::path dir = test_support::scratch_dir("zqp_exports");
    Commands zqp(Commands::spectrum48k());
    const fs::path sjasmplus_sym = test_support::source_dir() / "tests/frontend/zqp/fixtures/exports.sym";
    // The file is read without an error, so the reply still says "loaded", and only the warning
    // tells that its two lines gave nothing. The summary afterwards must not count it as loaded
    // symbols.
    EXPECT_EQ(zqp.run("sld " + sjasmplus_sym.string()),
              "loaded " + sjasmplus_sym.string() + " (symbols)\nwarning: " + sjasmplus_sym.string() +
                  ": no symbol in its 2 line(s); a symbol line reads NAME<TAB>$HEX");
    EXPECT_EQ(zqp.run("sld"), "no symbols loaded");
    const fs::path sym = dir / "game.sym";
    // With no SLD loaded, the reply leaves out the annotation count and the summary gives the
    // plain symbols alone, here start and loop.
    test_support::write_text(sym, "start\t$8000\nloop\t$8003\n");
    EXPECT_EQ(zqp.run("sld " + sym.string()), "loaded " + sym.string() + " (symbols)");
    EXPECT_EQ(zqp.run("sld"), "2 plain symbols");
}

}  // namespace
}  // namespace frontend::zqp
