// Feeds generated paths ("..", links, odd bytes, NUL) to the path guard over a fixture tree
// and stops on any path it hands out that lies outside the real workspace or inside a
// sensitive location.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/strings.h"
#include "guard_tree.h"
#include "runner/security/path_guard.h"

namespace {

struct Fixture {
  zu::runner::testing::GuardTree tree;
  zu::runner::PathGuard guard;
};

Fixture* fixture = nullptr;

// Every run, replay and parallel job builds a tree of its own: it goes when the process
// ends, on a finding too (libFuzzer leaves through _Exit after a crash, past atexit).
void RemoveTree() {
  std::error_code ec;
  std::filesystem::remove_all(fixture->tree.base, ec);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  RemoveTree();
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zu-fuzz-guard-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  fixture = new Fixture;
  fixture->tree = zu::runner::testing::BuildGuardTree(tmpl);
  std::atexit(RemoveTree);
  auto g = zu::runner::NewPathGuard(fixture->tree.ws, fixture->tree.home);
  if (!g) Fail("no path guard over the fixture tree");
  fixture->guard = *g;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = zu::runner::testing::PathFromBytes(fixture->tree, data, size);
  auto r = fixture->guard.Resolve(path);
  if (!r) {
    if (r.error().code != "DENIED" && r.error().code != "PATH_OUT_OF_BOUNDS") {
      Fail("unknown refusal of " + zu::base::Quote(path) + ": " + r.error().Text());
    }
    return 0;
  }
  std::string why = zu::runner::testing::CheckResolved(fixture->tree, *r);
  if (!why.empty()) {
    Fail("input " + zu::base::Quote(path) + ": " + why);
  }
  return 0;
}
