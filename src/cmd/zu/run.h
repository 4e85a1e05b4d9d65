#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"

namespace zu::cmd {

// Parses, answers help and version, resolves the configuration and runs one command.
base::Status RunMain(const std::vector<std::string>& args, std::FILE* out = stdout, std::FILE* err = stderr);

// The whole process, given the arguments after the program's name: runs, prints
// "zu: <error>" once, returns the exit code.
int Main(std::vector<std::string> args);

}  // namespace zu::cmd
