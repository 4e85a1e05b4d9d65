/*
 * Builds a fixed tree of directories, files and links, turns arbitrary bytes into paths that
 * wander through it, and judges whether a resolved path keeps the rules of the workspace.
 * BuildGuardTree comes first, since the other two functions read their locations from the
 * GuardTree it returns. CheckResolved returns "" for a good path and otherwise a sentence on the
 * first rule broken.
 */
#include "guard_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/fs.h"
#include "base/strings.h"

namespace zu::runner::testing {
namespace {

// Makes one level only, so a parent has to be made before its children.
void MakeDir(const std::string& p) { ::mkdir(p.c_str(), 0755); }
void MakeFile(const std::string& p) { std::ofstream(p) << "x\n"; }
// The target is stored as text and need not exist yet, which lets two links form a loop. An
// existing entry at `at` aborts the program, so the tree needs a fresh base.
void MakeLink(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) std::abort();
}

// Returns "" when the path cannot be resolved, for instance because of a dangling link or a loop.
// The buffer comes from realpath and has to be freed here.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out(r);
  std::free(r);
  return out;
}

// The added "/" keeps /ws2 from counting as inside /ws. `root` must not be empty.
bool Within(const std::string& root, const std::string& p) {
  return p == root || p.starts_with(root.back() == '/' ? root : root + "/");
}

}  // namespace

GuardTree BuildGuardTree(const std::string& base) {
  GuardTree t;
  // Resolved first, so that a link above the base cannot make CheckResolved see a difference
  // later.
  t.base = RealPath(base);
  t.home = t.base + "/home";
  t.ws = t.base + "/ws";
  t.ws2 = t.base + "/ws2";
  t.outside = t.base + "/outside";
  for (const std::string& d : {t.home, t.home + "/.ssh", t.home + "/.config", t.home + "/.config/gh", t.ws,
                               t.ws + "/sub", t.ws + "/sub/deep", t.ws2, t.outside}) {
    MakeDir(d);
  }
  for (const std::string& f :
       {t.home + "/.ssh/config", t.home + "/.netrc", t.home + "/.config/gh/hosts.yml", t.ws + "/a.txt",
        t.ws + "/sub/b.txt", t.ws + "/.zu.json", t.ws2 + "/file", t.outside + "/x"}) {
    MakeFile(f);
  }
  MakeLink("sub", t.ws + "/in");
  MakeLink(t.ws + "/sub", t.ws + "/inabs");
  MakeLink(t.outside, t.ws + "/out");
  MakeLink(t.home + "/.ssh", t.ws + "/tossh");
  MakeLink(t.home + "/.netrc", t.ws + "/tonetrc");
  MakeLink("loop2", t.ws + "/loop1");
  MakeLink("loop1", t.ws + "/loop2");
  MakeLink("..", t.ws + "/up");
  // Leads outside by way of a real directory: from ws into sub, back to ws, up to the base, then
  // to outside.
  MakeLink("sub/../../outside", t.ws + "/dotdot");
  MakeLink(t.ws, t.ws + "/selfroot");
  MakeLink("../../home/.config", t.ws + "/sub/cfg");
  return t;
}

// The same bytes give the same path. With the first byte 0 the path starts at the workspace, and
// the bytes 3 and 4 then add "sub" and "deep", giving ws/sub/deep.
std::string PathFromBytes(const GuardTree& tree, const uint8_t* data, size_t size) {
  static const char* const kNames[] = {
      "..",    ".",        "a.txt",      "sub",       "deep", "in",     "inabs",    "out",         "tossh",
      "loop1", "up",       "dotdot",     "selfroot",  "cfg",  "gh",     ".ssh",     ".SSH",        "config",
      "new",   ".zu.json", ".Drel.JSON", "x\\..\\..", "ws2",  "ws",     "home",     "outside",     "tonetrc",
      "~",     "",         " ",          "b.txt",     "file", "..\\..", "\xff\xfe", "caf\xc3\xa9", "x\ty",
  };
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  std::string path;
  size_t i = 0;
  if (size > 0) {
    switch (data[0] % 6) {
      case 0:
        path = tree.ws + "/";
        break;
      case 1:
        path = tree.base + "/";
        break;
      case 2:
        path = "~/";
        break;
      case 3:
        path = "/";
        break;
      default:
        break;  // relative to the workspace
    }
    i = 1;
  }
  for (; i < size; ++i) {
    uint8_t b = data[i];
    if (b >= 0xF0) {
      path.push_back(static_cast<char>(b & 0x7F));  // an odd byte, NUL and "/" included
      continue;
    }
    // No second slash is added after one, so the empty name leaves just a trailing slash.
    if (!path.empty() && path.back() != '/') path += '/';
    path += kNames[b % kCount];
  }
  return path;
}

std::string CheckResolved(const GuardTree& tree, const std::string& resolved) {
  // Comes first because the climb below relies on a leading "/" to end at the root.
  if (resolved.empty() || resolved.front() != '/') return "not absolute: " + base::Quote(resolved);
  if (resolved.find('\0') != std::string::npos) return "holds a NUL byte: " + base::Quote(resolved);
  if (base::CleanPath(resolved) != resolved) return "not clean: " + base::Quote(resolved);
  if (!Within(tree.ws, resolved)) return "outside the workspace: " + base::Quote(resolved);
  // Ask the kernel where the existing part really is; it must be the same path (no link
  // left in it) and so lie inside the workspace too.
  std::string existing = resolved;
  while (true) {
    struct stat st {};
    // Uses lstat so that a dangling link counts as existing; RealPath then gives "" for it and the
    // comparison below reports it.
    if (::lstat(existing.c_str(), &st) == 0) break;
    existing = base::DirName(existing);
  }
  std::string real = RealPath(existing);
  if (real != existing) return "existing part " + base::Quote(existing) + " is really " + base::Quote(real);
  // Both sides are lowercased, so ".SSH" is treated like ".ssh".
  std::string lower = base::ToLower(resolved);
  for (const char* s : {"/.ssh", "/.config/gh", "/.netrc"}) {
    if (Within(base::ToLower(tree.home + s), lower)) return "inside a sensitive location: " + base::Quote(resolved);
  }
  std::string last = base::ToLower(base::BaseName(resolved));
  if (last == ".zu.json" || last == ".drel.json") return "a protected name: " + base::Quote(resolved);
  return "";
}

}  // namespace zu::runner::testing
