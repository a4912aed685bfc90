/*
 * Checks the sd and audio commands, mainly which complaint wins when several would apply: wrong
 * arguments and unsupported features are reported before the demand to pause. The later tests
 * carry out real captures, where the command starts recording in the machine and a bounded run in
 * the session, and the two can end separately. Status replies are JSON and are compared with the
 * machine's own status or parsed.
 */
#include "frontend/zqp/media_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {
namespace {

namespace fs = std::filesystem;

const std::string kSdUsage =
    "error: usage: sd status | sd mount <0|1> <path> <read_only_overlay|writable> | sd unmount <0|1>";
const std::string kAudioUsage =
    "error: usage: audio status | audio capture <mixed|beeper|ay|dac> <frames> <path> | audio finish";

TEST(MediaCommands, SdChecksInOrder) {
    Commands classic(Commands::spectrum48k());
    const std::string no_card = classic.machine().sd_status().dump();
    EXPECT_EQ(classic.run("sd"), no_card);
    EXPECT_EQ(classic.run("sd status"), no_card);
    // The session is not paused here, yet the reply is about support, so that check comes before
    // the one for pausing.
    EXPECT_EQ(classic.run("sd mount 0 a.img writable"), "error: SD mounting not supported by this machine");
    EXPECT_EQ(classic.run("sd status extra"), kSdUsage);

    Commands next(Commands::next());
    // The session is still running throughout these rows. Bad slots, modes and argument counts are
    // therefore seen to be refused first, and only well-formed lines reach the pause error.
    const std::pair<const char*, std::string> rows[] = {
        {"sd mount 2 a.img writable", "error: SD slot must be 0 or 1"},
        {"sd mount 0 a.img readonly", kSdUsage},
        {"sd mount 0 a.img", kSdUsage},
        {"sd unmount", kSdUsage},
        {"sd eject 0", kSdUsage},
        {"sd mount 0 a.img writable", "error: pause execution before changing SD media"},
        {"sd unmount 1", "error: pause execution before changing SD media"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(next.run(line), reply) << line;
    // Once paused, the same kind of line gets as far as opening the image, and the system's own
    // error comes back in the reply.
    next.session.paused = true;
    EXPECT_EQ(next.run("sd mount 1 /nonexistent/a.img read_only_overlay"),
              "error: SD mount failed: opening /nonexistent/a.img: No such file or directory");
    EXPECT_EQ(next.run("sd unmount 1"), next.machine().sd_status().dump());
    // An empty result means there is no objection to the arguments.
    EXPECT_FALSE(sd::check_arguments(std::vector<std::string>{"sd", "unmount", "0"}, next.machine(), true));
}

TEST(MediaCommands, AudioChecksInOrder) {
    Commands zqp(Commands::spectrum48k());
    const std::string status = R"({"capture":null,"sources":["mixed","beeper"],"supported":true})";
    // Source names are case-sensitive: "AY" is unknown, while "ay" is known but absent from this
    // machine's list. 10000 is the highest count allowed, so that row passes the range check and
    // stops at the pause check; 10001 and the hex 0x10 do not get that far.
    const std::pair<const char*, std::string> rows[] = {
        {"audio", status},
        {"audio status", status},
        {"audio status now", kAudioUsage},
        {"audio capture AY 10 a.wav", "error: unknown audio source"},
        {"audio capture ay 10 a.wav", "error: audio source not supported by this machine"},
        {"audio capture beeper 10001 a.wav", "error: audio frames must be 0..10000 in decimal"},
        {"audio capture beeper 0x10 a.wav", "error: audio frames must be 0..10000 in decimal"},
        {"audio capture beeper 10000 a.wav", "error: pause execution before changing audio capture"},
        {"audio finish", "error: pause execution before changing audio capture"},
        {"audio capture beeper 10", kAudioUsage},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
}

TEST(MediaCommands, ABoundedCaptureWritesTheWave) {
    const fs::path wav = test_support::scratch_dir("zqp_audio") / "beeper.wav";
    Commands zqp(Commands::spectrum48k());
    const auto sound = zqp.machine().configure_audio(44100);
    zqp.session.paused = true;
    const std::string reply = zqp.run("audio capture mixed 50 " + wav.string());
    const auto status = nlohmann::json::parse(reply);
    EXPECT_EQ(status["supported"], true);
    EXPECT_EQ(status["capture"]["active"], true);
    // The status object is written with its keys in order.
    std::string previous;
    for (const auto& [key, value] : status["capture"].items()) {
        EXPECT_LT(previous, key);
        previous = key;
    }
    EXPECT_EQ(reply, json_text(status));
    // Asking for a number of frames also starts a bounded run and lifts the pause, so that those
    // frames can be emulated.
    EXPECT_TRUE(zqp.session.bounded_run->active);
    EXPECT_FALSE(zqp.session.paused);

    // The session is now running, yet the reply names the active capture, so that check comes
    // before the one for pausing.
    EXPECT_EQ(zqp.run("audio capture mixed 5 " + wav.string()), "error: audio capture already active");
    // The machine counts the captured frames itself and stops recording after the 50th, with no
    // frame loop around it.
    for (int frame = 0; frame < 50; ++frame) zqp.machine().run_frame();
    EXPECT_FALSE(zqp.machine().audio_capture_active());

    std::string samples;
    // The soxi tool must be installed; with -s it prints the number of samples in the wave file.
    ASSERT_EQ(test_support::run_command("soxi -s " + wav.string(), &samples), 0);
    // 50 frames of the 48K's 69,888 T-states at 3.5 MHz.
    const auto rate = status["capture"]["sample_rate"].get<double>();
    // 50 x 69888 / 3.5 million is 0.9984 seconds, or about 44029 samples at 44100 Hz. One sample
    // either way is allowed for rounding.
    EXPECT_NEAR(std::stod(samples), 50 * 69888 / 3.5e6 * rate, 1.0) << rate;

    // A capture whose bounded run cannot start is finished at once.
    zqp.session.paused = true;
    ASSERT_TRUE(zqp.session.bounded_run->active);  // the frame loop did not end it
    const fs::path second = wav.parent_path() / "second.wav";
    // Recording begins before the bounded run is asked for, so a refused run must close the
    // capture again; the status keeps "start_failed" as the reason.
    EXPECT_EQ(zqp.run("audio capture beeper 5 " + second.string()), "error: bounded frame execution already active");
    EXPECT_FALSE(zqp.machine().audio_capture_active());
    EXPECT_EQ(zqp.machine().audio_capture_status()->at("reason"), "start_failed");
}

TEST(MediaCommands, FinishEndsTheCapture) {
    const fs::path wav = test_support::scratch_dir("zqp_audio_finish") / "mixed.wav";
    Commands zqp(Commands::spectrum48k());
    const auto sound = zqp.machine().configure_audio(44100);
    zqp.session.paused = true;
    zqp.run("audio capture mixed 100 " + wav.string());
    zqp.machine().run_frame();
    // Starting the capture lifted the pause, and without setting it again "audio finish" would be
    // refused. Only one of the 100 frames has run, so the capture is still active and ends with
    // the reason "stop".
    zqp.session.paused = true;
    const auto status = nlohmann::json::parse(zqp.run("audio finish"));
    EXPECT_EQ(status["capture"]["active"], false);
    EXPECT_EQ(status["capture"]["reason"], "stop");
}

}  // namespace
}  // namespace frontend::zqp
