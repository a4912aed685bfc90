#pragma once
// The program's entry.

namespace cli {

// Sets up logging, resolves the command line into Args and gives the exit
// status. Help, version and rejections end here with their screens.
int main(int argc, char** argv);

}  // namespace cli
