// Feeds generated paths ("..", links, odd bytes, NUL) to the path guard over a fixture tree
// and stops on any path it hands out that lies outside the real workspace or inside a
// sensitive location.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zu-fuzz-guard-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  fixture = new Fixture;
  fixture->tree = zu::runner::testing::BuildGuardTree(tmpl);
  auto g = zu::runner::NewPathGuard(fixture->tree.ws, fixture->tree.home);
  if (!g) abort();
  fixture->guard = *g;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = zu::runner::testing::PathFromBytes(fixture->tree, data, size);
  auto r = fixture->guard.Resolve(path);
  if (!r) {
    if (r.error().code != "DENIED" && r.error().code != "PATH_OUT_OF_BOUNDS") {
      std::fprintf(stderr, "unknown refusal of %s: %s\n", zu::base::Quote(path).c_str(), r.error().Text().c_str());
      abort();
    }
    return 0;
  }
  std::string why = zu::runner::testing::CheckResolved(fixture->tree, *r);
  if (!why.empty()) {
    std::fprintf(stderr, "input %s: %s\n", zu::base::Quote(path).c_str(), why.c_str());
    abort();
  }
  return 0;
}
