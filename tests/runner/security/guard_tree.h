#pragma once
// A fixture tree for the path guard: a workspace with links pointing inside, outside, into
// the home directory's credentials and round in circles, plus the checks that any path the
// guard hands out must pass. Shared by the table tests, the randomised test and the fuzzer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/security/path_guard.h"

namespace zu::runner::testing {

struct GuardTree {
  std::string base;     // the temporary directory holding everything
  std::string home;     // base/home, with .ssh, .config/gh, .netrc
  std::string ws;       // base/ws, the workspace
  std::string ws2;      // base/ws2, a sibling whose name has the workspace's as prefix
  std::string outside;  // base/outside
};

// Builds the tree under `base` (which must exist). Links inside ws:
//   in -> sub (relative), inabs -> ws/sub (absolute), out -> outside, tossh -> home/.ssh,
//   tonetrc -> home/.netrc, loop1 <-> loop2, up -> "..", dotdot -> "sub/../../outside",
//   selfroot -> ws, zu -> .zu.json is a regular file refused by name.
GuardTree BuildGuardTree(const std::string& base);

// Turns arbitrary bytes into a path over the tree's names, with "..", ".", odd bytes,
// a leading "/" or "~" and the tree's absolute directories mixed in.
std::string PathFromBytes(const GuardTree& tree, const uint8_t* data, size_t size);

// "" when `resolved` is a path the guard may hand out for `tree`: inside the real workspace
// (by the kernel's own resolution of its existing part), with no link left in that existing
// part, outside every sensitive location and not a protected name. Otherwise what is wrong.
std::string CheckResolved(const GuardTree& tree, const std::string& resolved);

}  // namespace zu::runner::testing
