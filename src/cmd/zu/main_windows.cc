#include <string>
#include <utility>
#include <vector>

#include "base/win_text_windows.h"
#include "cmd/zu/run.h"

// The wide entry point (linked with -municode): the C runtime splits the command line the
// system keeps in UTF-16, so "配置.json" and "sess-ä" arrive whole. The arguments of main pass
// through the ANSI code page and lose every character it lacks. Chosen over declaring UTF-8 as
// the active code page in the manifest, which Windows before 10 (1903) ignores without a word
// and which would change every ANSI call the runtime and the libraries make.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zu::base::Narrow(argv[i]));
  return zu::cmd::Main(std::move(args));
}
