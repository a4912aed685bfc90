/*
 * Passes the command line to cli::main and returns its result.
 */
#include "cli/main.hpp"

int main(int argc, char** argv) { return cli::main(argc, argv); }
