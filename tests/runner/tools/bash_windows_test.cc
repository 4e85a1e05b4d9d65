// The Bash tool on Windows: the shell choice, the command line the chosen shell receives,
// and commands run through cmd.exe (a Wine prefix has neither Git Bash nor PowerShell).
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/tools/shell.h"
#include "runner/tools/shell_windows.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

using namespace std::chrono_literals;

// Sets a variable for the test's length, in the runtime's copy and the system's alike.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) _wputenv_s(name.c_str(), value.c_str());
  }
  void Set(const std::wstring& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const wchar_t* old = _wgetenv(name.c_str());
      saved_[name] = old == nullptr ? L"" : old;
    }
    _wputenv_s(name.c_str(), base::Widen(value).c_str());
  }

 private:
  std::map<std::wstring, std::wstring> saved_;
};

std::string SelfDir() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return base::DirName(base::Narrow(std::wstring_view(buf, n)));
}

// The stand-in shell built beside this test.
std::string PrintArgsExe() { return base::JoinPath(SelfDir(), "print_args.exe"); }

class WindowsBashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = base::JoinPath(base::TempDir(),
                          "zu-bash-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(base::Widen(dir_));
    ws_ = base::JoinPath(dir_, "ws");
    std::filesystem::create_directories(base::Widen(ws_));
    auto g = NewPathGuard(ws_);
    ASSERT_TRUE(g.has_value());
    guard_ = *g;
    // No Git install folder unless a case makes one.
    const std::string empty = base::JoinPath(dir_, "empty");
    std::filesystem::create_directories(base::Widen(empty));
    for (const wchar_t* v : {L"ProgramFiles", L"ProgramW6432", L"LocalAppData"}) env_.Set(v, empty);
    // Only the system folder, where cmd.exe is: Wine's default search path also holds a
    // powershell.exe that runs nothing, which the shell choice would otherwise prefer.
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    systemDir_ = base::Narrow(std::wstring_view(system, n));
    env_.Set(L"PATH", systemDir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base::Widen(dir_), ec);
  }

  // A copy of the stand-in shell at `rel` under the test's folder; returns its path.
  std::string PlaceStub(const std::string& rel) {
    const std::string at = base::JoinPath(dir_, rel);
    std::filesystem::create_directories(base::Widen(base::DirName(at)));
    std::filesystem::copy_file(base::Widen(PrintArgsExe()), base::Widen(at));
    return at;
  }

  protocol::ToolResultPayload Run(base::Json input, const base::Context& ctx = base::Context::Background()) {
    protocol::ToolExecutePayload call;
    call.callId = "call-1";
    call.tool = "Bash";
    call.input = std::move(input);
    return ExecBash(ToolCall{.guard = guard_,
                             .backupDir = base::JoinPath(dir_, "backups"),
                             .ctx = ctx,
                             .onChunk = nullptr,
                             .start = std::chrono::steady_clock::now(),
                             .payload = call});
  }

  ScopedEnv env_;
  std::string dir_, ws_, systemDir_;
  PathGuard guard_;
};

TEST(WindowsCommandLineTest, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Git\\bin\\bash.exe", "-c", "echo hi"},
      {"C:\\Program Files\\Git\\bin\\bash.exe", "-c", "printf '%s\\n' \"a b\" && exit 3"},
      {"p.exe", "", "a\"b", "trailing\\", "two \\\\", "\\\\server\\share\\", "tab\there", "back\\\"slash"},
      {"pwsh.exe", "-NoProfile", "-NonInteractive", "-Command", "Write-Output \"x y\"; exit 2"},
  };
  for (const auto& argv : cases) {
    const std::wstring line = BuildCommandLine(argv);
    int argc = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < argc; ++i) got.push_back(base::Narrow(split[i]));
    LocalFree(split);
    EXPECT_EQ(got, argv) << base::Narrow(line);
  }
}

// cmd.exe takes what follows "/c" as written; "/s" removes only the outer quotes.
TEST(WindowsCommandLineTest, CmdGetsTheCommandVerbatim) {
  EXPECT_EQ(base::Narrow(BuildCommandLine({"C:\\windows\\system32\\cmd.exe", "/d", "/s", "/c", "echo \"a b\" & x\\"})),
            "C:\\windows\\system32\\cmd.exe /d /s /c \"echo \"a b\" & x\\\"");
  EXPECT_EQ(base::Narrow(BuildCommandLine({"cmd.exe", "/d", "/s", "/c", ""})), "cmd.exe /d /s /c \"\"");
}

TEST_F(WindowsBashTest, ShellChoice) {
  const std::string git = PlaceStub("git\\bin\\bash.exe");
  const std::string system32 = PlaceStub("C\\Windows\\System32\\bash.exe");
  const std::string sysnative = PlaceStub("C\\WINDOWS\\SysNative\\bash.exe");
  const std::string apps = PlaceStub("Local\\Microsoft\\WindowsApps\\bash.exe");
  const std::string pwsh = PlaceStub("ps7\\pwsh.exe");
  const std::string powershell = PlaceStub("ps1\\powershell.exe");
  const std::string pf = base::JoinPath(dir_, "pf");
  const std::string pfBash = PlaceStub("pf\\Git\\bin\\bash.exe");
  const std::string w6432 = base::JoinPath(dir_, "w6432");
  const std::string w6432Bash = PlaceStub("w6432\\Git\\bin\\bash.exe");
  const std::string local = base::JoinPath(dir_, "local");
  const std::string localBash = PlaceStub("local\\Programs\\Git\\bin\\bash.exe");
  const std::string dirNamedBash = base::JoinPath(dir_, "dirpf");
  std::filesystem::create_directories(base::Widen(base::JoinPath(dirNamedBash, "Git\\bin\\bash.exe")));
  const std::string empty = base::JoinPath(dir_, "empty");
  const std::string noCmd = base::JoinPath(dir_, "nothing-here");

  struct Case {
    const char* name;
    std::string path;  // the search path
    std::map<std::wstring, std::string> vars;
    std::string wantBash;
    std::vector<std::string> wantArgv;  // argv[0] is the chosen program
  };
  const std::string cmd = "echo hi";
  // cmd.exe and PowerShell are told to write UTF-8 first, in the same argument.
  const std::string cmdLine = "\"" + systemDir_ + "\\chcp.com\" 65001 >nul 2>&1 & " + cmd;
  const std::string psLine = "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; " + cmd;
  const std::vector<Case> cases = {
      {"git bash first on the path", base::DirName(git) + ";" + base::DirName(pwsh), {}, git, {git, "-c", cmd}},
      {"quoted path entry", "\"" + base::DirName(git) + "\"", {}, git, {git, "-c", cmd}},
      {"system32 launcher skipped",
       base::DirName(system32) + ";" + base::DirName(pwsh),
       {},
       "",
       {pwsh, "-NoProfile", "-NonInteractive", "-Command", psLine}},
      {"only the first bash.exe on the path counts",
       base::DirName(sysnative) + ";" + base::DirName(git),
       {},
       "",
       {"cmd.exe", "/d", "/s", "/c", cmdLine}},
      {"windowsapps launcher skipped",
       base::DirName(apps) + ";" + base::DirName(powershell),
       {},
       "",
       {powershell, "-NoProfile", "-NonInteractive", "-Command", psLine}},
      {"launcher skipped, ProgramFiles next",
       base::DirName(system32),
       {{L"ProgramFiles", pf}},
       pfBash,
       {pfBash, "-c", cmd}},
      {"ProgramFiles before ProgramW6432",
       noCmd,
       {{L"ProgramFiles", pf}, {L"ProgramW6432", w6432}},
       pfBash,
       {pfBash, "-c", cmd}},
      {"ProgramW6432", noCmd, {{L"ProgramW6432", w6432}}, w6432Bash, {w6432Bash, "-c", cmd}},
      {"LocalAppData Programs", noCmd, {{L"LocalAppData", local}}, localBash, {localBash, "-c", cmd}},
      {"a folder named bash.exe is no bash",
       noCmd,
       {{L"ProgramFiles", dirNamedBash}},
       "",
       {"cmd.exe", "/d", "/s", "/c", cmdLine}},
      {"pwsh before powershell",
       base::DirName(powershell) + ";" + base::DirName(pwsh),
       {},
       "",
       {pwsh, "-NoProfile", "-NonInteractive", "-Command", psLine}},
      {"nothing found: cmd.exe", noCmd + ";;" + empty, {}, "", {"cmd.exe", "/d", "/s", "/c", cmdLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv scoped;
    scoped.Set(L"PATH", c.path);
    for (const auto& [name, value] : c.vars) scoped.Set(name, value);
    EXPECT_EQ(FindWindowsGitBash(), c.wantBash);
    const ProcessSpec spec = NewShellCommand(cmd);
    EXPECT_EQ(spec.path, c.wantArgv.front());
    EXPECT_EQ(spec.argv, c.wantArgv);
  }
}

// The chosen Git Bash really runs, and receives the command as one argument.
TEST_F(WindowsBashTest, GitBashFirstOnThePathRunsTheCommand) {
  const std::string bash = PlaceStub("git\\bin\\bash.exe");
  env_.Set(L"PATH", base::DirName(bash) + ";" + systemDir_);
  auto r = Run({{"command", "echo \"a  b\" \\ \"q"}});
  ASSERT_TRUE(r.ok) << (r.error ? r.error->message : "");
  EXPECT_EQ(r.output, "[-c]\r\n[echo \"a  b\" \\ \"q]\r\n");
}

TEST_F(WindowsBashTest, CmdResults) {
  std::filesystem::create_directories(base::Widen(base::JoinPath(ws_, "sub")));
  const std::string root = guard_.WorkspaceRoot();
  struct Case {
    const char* name;
    base::Json input;
    bool ok;
    std::string output;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"echo", {{"command", "echo hi"}}, true, "hi\r\n", 0},
      {"command passed verbatim", {{"command", "echo \"a  b\""}}, true, "\"a  b\"\r\n", 0},
      {"text in any language", {{"command", "echo 你好ä"}}, true, "你好ä\r\n", 0},
      {"exit code", {{"command", "echo out& exit 3"}}, false, "out\r\n", 3},
      {"stderr after stdout", {{"command", "echo a& echo b>&2"}}, true, "a\r\nb\r\n", 0},
      {"stdin at end of input",
       {{"command", "findstr x& echo done& exit 0"}, {"timeout_ms", 20000}},
       true,
       "done\r\n",
       0},
      {"workspace is the directory", {{"command", "cd"}}, true, root + "\r\n", 0},
      {"cwd inside", {{"command", "cd"}, {"cwd", "sub"}}, true, base::JoinPath(root, "sub") + "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(c.input);
    EXPECT_EQ(r.ok, c.ok) << (r.error ? r.error->message : "");
    EXPECT_EQ(r.tool, "Bash");
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.data, (base::Json{{"exit_code", c.exitCode}}));
    if (c.ok) {
      EXPECT_FALSE(r.error.has_value());
    } else {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
      EXPECT_EQ(r.error->message, "command exited with code " + std::to_string(c.exitCode));
    }
  }
}

TEST_F(WindowsBashTest, StartFailures) {
  {
    const std::string missing = base::JoinPath(guard_.WorkspaceRoot(), "nope");
    auto r = Run({{"command", "echo hi"}, {"cwd", "nope"}});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, "NOT_FOUND");
    EXPECT_TRUE(r.error->message.starts_with("chdir " + missing + ": ")) << r.error->message;
    EXPECT_TRUE(r.data.is_null());
  }
  {
    // No shell at all: the start itself fails.
    ProcessSpec spec = NewShellCommand("echo hi");
    spec.path = base::JoinPath(dir_, "empty\\cmd.exe");
    spec.argv[0] = spec.path;
    ChildProcess proc;
    auto st = proc.Start(spec);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("fork/exec " + spec.path + ": ")) << st.error().Text();
    const base::SysErrno* no = st.error().As<base::SysErrno>();
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(no->value, ENOENT);
  }
}

TEST_F(WindowsBashTest, HiddenVariablesInAnyLetterCase) {
  const std::vector<std::pair<std::wstring, bool>> vars = {
      {L"ZU_TEST_SECRET", false}, {L"zu_test_lower", false},  {L"Vost_Test_Mixed", false},
      {L"DREL_TEST", false},      {L"anthropic_test", false}, {L"Claude_Code_Test", false},
      {L"ZUTEST_KEPT", true},     {L"TEST_ZU_KEPT", true},    {L"CLAUDE_TEST_KEPT", true},
  };
  for (const auto& [name, kept] : vars) env_.Set(name, "v");
  auto r = Run({{"command", "set"}});
  ASSERT_TRUE(r.ok) << (r.error ? r.error->message : "");
  // "set" lists "NAME=value" lines; names compared without letter case, as Windows does.
  std::set<std::string> names;
  for (const std::string& line : base::Split(r.output, "\r\n")) {
    names.insert(base::ToLower(line.substr(0, line.find('='))));
  }
  for (const auto& [name, kept] : vars)
    EXPECT_EQ(names.contains(base::ToLower(base::Narrow(name))), kept) << base::Narrow(name);
  EXPECT_TRUE(names.contains("path"));
}

TEST_F(WindowsBashTest, TimeOut) {
  auto r = Run({{"command", "echo started& ping -n 100 127.0.0.1 >NUL"}, {"timeout_ms", 500}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error->code, "TIMEOUT");
  EXPECT_EQ(r.error->message, "command timed out after 500ms");
  EXPECT_TRUE(r.data.is_null());
}

// Every process below `root` in the system's process list, by parent link.
std::vector<DWORD> Descendants(DWORD root, std::map<DWORD, std::string>* names) {
  std::multimap<DWORD, std::pair<DWORD, std::wstring>> children;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID != pe.th32ParentProcessID) {
      children.emplace(pe.th32ParentProcessID, std::make_pair(pe.th32ProcessID, std::wstring(pe.szExeFile)));
    }
  }
  CloseHandle(snap);
  std::vector<DWORD> out;
  std::vector<DWORD> todo = {root};
  while (!todo.empty()) {
    const DWORD p = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(p);
    for (auto it = begin; it != end; ++it) {
      out.push_back(it->second.first);
      (*names)[it->second.first] = base::ToLower(base::Narrow(it->second.second));
      todo.push_back(it->second.first);
    }
  }
  return out;
}

// A cancelled command whose child has a child of its own: the answer is "command cancelled"
// and the whole tree is gone by then, or very soon after.
TEST_F(WindowsBashTest, CancelEndsTheWholeTree) {
  base::Context ctx = base::Context::Background().WithCancel();
  protocol::ToolResultPayload r;
  std::thread call([&] { r = Run({{"command", "echo started& cmd /c ping -n 100 127.0.0.1"}}, ctx); });

  // Wait for the grandchild to appear, then hold a handle on each process of the tree so
  // its end is seen without any doubt about a process id used again.
  std::vector<HANDLE> tree;
  std::set<std::string> seen;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    std::map<DWORD, std::string> names;
    const std::vector<DWORD> pids = Descendants(GetCurrentProcessId(), &names);
    bool ping = false;
    for (DWORD p : pids) ping = ping || names[p] == "ping.exe";
    if (ping) {
      for (DWORD p : pids) {
        if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p)) {
          tree.push_back(h);
          seen.insert(names[p]);
        }
      }
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ctx.Cancel();
  // Bounded from the cancel itself: the answer waits for the output to drain, which a
  // surviving grandchild holding the pipe would also delay to its own end.
  const DWORD waited =
      tree.empty() ? WAIT_FAILED : WaitForMultipleObjects(static_cast<DWORD>(tree.size()), tree.data(), TRUE, 1000);
  call.join();
  for (HANDLE h : tree) CloseHandle(h);
  ASSERT_TRUE(seen.contains("ping.exe")) << "the grandchild never appeared";
  ASSERT_TRUE(seen.contains("cmd.exe"));
  ASSERT_GE(tree.size(), 3u);  // the shell, its cmd child and ping below that
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
  EXPECT_EQ(r.error->message, "command cancelled");
  EXPECT_TRUE(r.output.starts_with("started\r\n")) << r.output;
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "part of the tree outlived the cancel by a second";
}

}  // namespace
}  // namespace zu::runner
