#include <windows.h>

#include <cerrno>
#include <mutex>

#include "base/fs.h"
#include "base/scope_guard.h"
#include "base/win_text_windows.h"
#include "runner/tools/process.h"
#include "runner/tools/shell_windows.h"

namespace zu::runner {
namespace {

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The working directory checked first, so a missing one is reported as such.
base::Status CheckDir(const std::string& dir) {
  if (dir.empty()) return {};
  const DWORD attrs = GetFileAttributesW(base::Widen(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Fail(base::SystemPathError("chdir", dir, GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return base::Fail(base::SystemPathError("chdir", dir, ERROR_DIRECTORY));
  return {};
}

// The environment block: "NAME=value" entries, each NUL-terminated, and one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& e : env) {
    block += base::Widen(e);
    block += L'\0';
  }
  // An empty block still needs its two terminating NULs.
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The exit code reported for a tree ended by time-out or cancel; no caller reads it then.
constexpr UINT kKilledExitCode = 1;

}  // namespace

struct ChildProcess::State {
  Handle process;
  // Every process the command starts joins this job, so the whole tree can be ended through
  // the handle we hold, with no process id that could have been handed on meanwhile.
  Handle job;
  Handle out;
  Handle err;
  // Guards `exited`, so a kill and the end of a wait never cross.
  std::mutex mu;
  bool exited = false;
};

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

ChildProcess::~ChildProcess() {
  State& s = *state_;
  s.out.Reset();
  s.err.Reset();
  if (!s.process) return;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.exited) {
    // Never waited for: nothing may outlive the call that started it.
    TerminateJobObject(s.job.Get(), kKilledExitCode);
    TerminateProcess(s.process.Get(), kKilledExitCode);
    WaitForSingleObject(s.process.Get(), INFINITE);
    return;
  }
  // The command ended by itself: what it left running on purpose (a program started in the
  // background) keeps running, as it would after a shell; kill-on-close only guards against
  // the runner dying mid-command.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
  SetInformationJobObject(s.job.Get(), JobObjectExtendedLimitInformation, &none, sizeof none);
}

base::Status ChildProcess::Start(const ProcessSpec& spec) {
  if (auto st = CheckDir(spec.dir); !st) return st;

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite;
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return base::Fail(base::SystemPathError("pipe", spec.path, GetLastError()));
  outRead.Reset(r);
  outWrite.Reset(w);
  if (!CreatePipe(&r, &w, &inherit, 0)) return base::Fail(base::SystemPathError("pipe", spec.path, GetLastError()));
  errRead.Reset(r);
  errWrite.Reset(w);
  // The reading ends stay with the runner.
  SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return base::Fail(base::SystemPathError("open", "NUL", GetLastError()));

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return base::Fail(base::SystemPathError("job", spec.path, GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return base::Fail(base::SystemPathError("job", spec.path, GetLastError()));
  }

  // Only these three handles reach the command, whatever else of the runner is inheritable
  // at this moment (another call's pipes would otherwise delay that call's end of output).
  HANDLE inherited[3] = {nul.Get(), outWrite.Get(), errWrite.Get()};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return base::Fail(base::SystemPathError("fork/exec", spec.path, GetLastError()));
  }
  const base::ScopeGuard freeAttrs([attrs] { DeleteProcThreadAttributeList(attrs); });
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return base::Fail(base::SystemPathError("fork/exec", spec.path, GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.Get();
  si.StartupInfo.hStdOutput = outWrite.Get();
  si.StartupInfo.hStdError = errWrite.Get();
  si.lpAttributeList = attrs;

  std::wstring commandLine = BuildCommandLine(spec.argv);
  std::wstring env = EnvironmentBlock(spec.env);
  const std::wstring app = base::Widen(spec.path);
  const std::wstring dir = base::Widen(spec.dir);
  // A bare program name is left to the system's own search.
  const bool bareName = spec.path.find_first_of("\\/:") == std::string::npos;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so not even its first child can start outside it;
  // without a console window of its own, and never sharing the user's console.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  const BOOL created = CreateProcessW(bareName ? nullptr : app.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      flags, env.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  const DWORD createError = GetLastError();
  // Only the child may hold the writing ends, or reading would never see the end.
  outWrite.Reset();
  errWrite.Reset();
  nul.Reset();
  if (!created) return base::Fail(base::SystemPathError("fork/exec", spec.path, createError));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.Get(), process.Get())) {
    const DWORD err = GetLastError();
    TerminateProcess(process.Get(), kKilledExitCode);
    WaitForSingleObject(process.Get(), INFINITE);
    return base::Fail(base::SystemPathError("job", spec.path, err));
  }
  ResumeThread(thread.Get());
  state_->process = std::move(process);
  state_->job = std::move(job);
  state_->out = std::move(outRead);
  state_->err = std::move(errRead);
  return {};
}

size_t ChildProcess::ReadOutput(OutputStream stream, char* buf, size_t size) {
  const HANDLE h = stream == OutputStream::kStdout ? state_->out.Get() : state_->err.Get();
  if (h == nullptr) return 0;
  DWORD n = 0;
  const DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  // A broken pipe is the end: every writer has closed its end.
  if (!ReadFile(h, buf, want, &n, nullptr)) return 0;
  return n;
}

int ChildProcess::Wait() {
  State& s = *state_;
  if (!s.process) return 0;
  // The handle keeps the process object alive, so waiting needs no lock.
  WaitForSingleObject(s.process.Get(), INFINITE);
  std::lock_guard<std::mutex> lock(s.mu);
  s.exited = true;
  DWORD code = 0;
  if (!GetExitCodeProcess(s.process.Get(), &code)) return -1;
  return static_cast<int>(code);
}

void KillCommandTree(ChildProcess& process) {
  ChildProcess::State& s = *process.state_;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.process || s.exited) return;
  // The job holds every process the command started, grandchildren included; the root is
  // ended as well in case it could not be put in the job's way.
  TerminateJobObject(s.job.Get(), kKilledExitCode);
  TerminateProcess(s.process.Get(), kKilledExitCode);
}

}  // namespace zu::runner
