// Prints the command line the platform gives this program, for the command-line test.
#include <innkeep/command_line.h>

#include <cstdio>

int main() { return std::printf("%s", GetCommandLineA()) < 0 ? 1 : 0; }
