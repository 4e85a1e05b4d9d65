#include <windows.h>

#include <cerrno>

#include "base/fs.h"
#include "base/win_text_windows.h"
#include "runner/tools/process.h"

namespace zu::runner {

// Starting commands on Windows (the shell choice, a job for the process tree, taskkill)
// is not built yet; until it is, every start fails plainly instead of pretending to run.
struct ChildProcess::State {};

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    // Entries such as "=C:=C:\dir" keep the current folder of each drive; they are no variables.
    if (*e == L'=') continue;
    out.push_back(base::Narrow(e));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() = default;

base::Status ChildProcess::Start(const ProcessSpec& spec) {
  return base::Fail(base::Error::Typed(base::SysErrno{ENOSYS},
                                       "start " + spec.path + ": running commands is not supported on Windows yet"));
}

size_t ChildProcess::ReadOutput(OutputStream /*stream*/, char* /*buf*/, size_t /*size*/) { return 0; }

int ChildProcess::Wait() { return -1; }

void KillCommandTree(ChildProcess& /*process*/) {}

}  // namespace zu::runner
