// What the command needs of the operating system beyond the library:
// its arguments in UTF-8, stdout for bytes, whether stderr is a terminal
// and how wide, whether a name is a folder. POSIX and Windows side by side
// (system.cpp); the rest of the command has no system calls of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace de4cli::sys {

// The command line in UTF-8: argv as it is on POSIX; on Windows the
// wide-character command line, so that any name given arrives whole
// (argv holds the ANSI code page's rendering, '?' for what it lacks).
std::vector<std::string> Arguments(int argc, char** argv);

// stdout takes the output's bytes as they are (Windows' text mode would
// turn LF into CR LF), and the console shows UTF-8 messages as UTF-8.
void PrepareStandardStreams();

// Whether `fd` is a terminal (a console on Windows), and how many
// characters one of its lines holds (0 when it cannot tell).
bool IsTerminal(int fd);
size_t TerminalColumns(int fd);

bool IsDirectory(const std::string& path);

}  // namespace de4cli::sys
