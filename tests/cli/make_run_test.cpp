// `make run`'s script: the example Next program captured headless, and the
// three files it names accepted by tools of their own; with arguments it is
// quorlan with those arguments.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace {

const std::string kScript = (test_support::source_dir() / "scripts" / "make_run.sh").string();

// stderr is merged into the result for tools that report there. A non-zero exit fails the test but
// still returns the output, so callers go on.
std::string tool_output(const std::string& command) {
    std::string out;
    EXPECT_EQ(test_support::run_command(command + " 2>&1", &out), 0) << command << "\n" << out;
    return out;
}

TEST(MakeRun, ExampleWritesAPictureAVideoAndTheAySound) {
    std::string out;
    // The script's stderr is dropped because stdout must hold the three paths and nothing else,
    // one on each line.
    ASSERT_EQ(test_support::run_command(
                  "env -u DISPLAY -u WAYLAND_DISPLAY sh '" + kScript + "' '" QUORLAN_BINARY_DIR "' 2>/dev/null", &out),
              0);
    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    // Stops the test on another count, since paths[0] to paths[2] are indexed below.
    ASSERT_EQ(paths.size(), 3u) << out;
    const std::string folder = QUORLAN_BINARY_DIR "/run/output/";
    EXPECT_EQ(paths, (std::vector<std::string>{folder + "screenshot.png", folder + "video.apng", folder + "ay.wav"}));

    EXPECT_NE(tool_output("pngcheck " + paths[0]).find("(640x256, 24-bit RGB"), std::string::npos);
    const std::string frames = test_support::scratch_dir("make-run-frames").string();
    // apngdis writes its frames beside its input, so the video is copied to a scratch folder
    // first. A frame600.png shows that the video is hundreds of frames long.
    tool_output("cp " + paths[1] + " " + frames + "/video.apng && cd " + frames + " && apngdis video.apng frame");
    EXPECT_TRUE(std::filesystem::exists(frames + "/frame600.png"));
    EXPECT_NE(tool_output("soxi " + paths[2]).find("Sample Rate    : 44100"), std::string::npos);
}

TEST(MakeRun, ArgumentsGoToQuorlan) {
    std::string out;
    // The first argument is the build folder; what follows it is handed to quorlan.
    EXPECT_EQ(test_support::run_command("sh '" + kScript + "' '" QUORLAN_BINARY_DIR "' --version", &out), 0);
    EXPECT_TRUE(out.starts_with("Quorlan ")) << out;
}

}  // namespace
