#include "runner/tools/shell_windows.h"

#include <windows.h>

#include <array>
#include <string_view>

#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/tools/shell.h"

namespace zu::runner {
namespace {

std::string Env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return "";
  buf.resize(got);
  return base::Narrow(buf);
}

bool IsFile(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(base::Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The Linux subsystem's bash.exe launchers, which would run the command in a Linux
// distribution instead of Git Bash.
constexpr std::array<std::string_view, 3> kLauncherSuffixes = {
    "\\windows\\system32\\bash.exe", "\\windows\\sysnative\\bash.exe", "\\windowsapps\\bash.exe"};

bool NeedsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// The C runtime's rule: backslashes are literal unless they precede a quote, so a run of
// them before a quote (or before the closing quote) is doubled and the quote escaped.
void AppendQuoted(std::string& line, std::string_view arg) {
  if (!NeedsQuotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

// cmd.exe writes its own output (echo, dir, its messages) in the console's code page, which
// is the OEM one; the command has a hidden console of its own (CREATE_NO_WINDOW), so switching
// that to UTF-8 first leaves the user's console as it is. chcp.com by its full path: cmd looks
// in the working folder, the workspace, before the search path.
std::string CmdUtf8Prefix() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  const std::string chcp = n > 0 && n < MAX_PATH ? base::JoinPath(base::Narrow(dir), "chcp.com") : "chcp.com";
  return "\"" + chcp + "\" 65001 >nul 2>&1 & ";
}

// PowerShell encodes what it writes to a pipe with [Console]::OutputEncoding, the OEM code
// page unless told otherwise; UTF-8 without the byte-order mark that Encoding.UTF8 would put
// in front of the first line. New-Object rather than ::new(), which PowerShell 2 to 4 lack.
constexpr std::string_view kPowerShellUtf8Prefix =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; ";

bool IsCmd(const std::string& path) {
  const std::string name = base::ToLower(base::BaseName(path));
  return name == "cmd.exe" || name == "cmd";
}

}  // namespace

// The search path of Windows: ";"-separated folders, each possibly in quotes. The current
// folder is not searched, so a bash.exe planted in the workspace is never run.
std::string FindInPath(const std::string& name) {
  for (std::string dir : base::Split(Env(L"PATH"), ";")) {
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    std::string candidate = base::JoinPath(dir, name);
    if (IsFile(candidate)) return candidate;
  }
  return "";
}

std::string FindWindowsGitBash() {
  if (std::string found = FindInPath("bash.exe"); !found.empty()) {
    const std::string lower = base::ToLower(base::CleanPath(found));
    bool launcher = false;
    for (std::string_view s : kLauncherSuffixes) launcher = launcher || lower.find(s) != std::string::npos;
    if (!launcher) return found;
  }
  for (const wchar_t* var : {L"ProgramFiles", L"ProgramW6432", L"LocalAppData"}) {
    const std::string dir = Env(var);
    if (dir.empty()) continue;
    for (const char* rel : {"Git\\bin\\bash.exe", "Programs\\Git\\bin\\bash.exe"}) {
      std::string candidate = base::JoinPath(dir, rel);
      if (IsFile(candidate)) return candidate;
    }
  }
  return "";
}

ProcessSpec NewShellCommand(const std::string& command) {
  ProcessSpec spec;
  if (std::string bash = FindWindowsGitBash(); !bash.empty()) {
    spec.path = bash;
    spec.argv = {spec.path, "-c", command};
    return spec;
  }
  for (const char* ps : {"pwsh.exe", "powershell.exe"}) {
    if (std::string found = FindInPath(ps); !found.empty()) {
      spec.path = found;
      spec.argv = {spec.path, "-NoProfile", "-NonInteractive", "-Command",
                   std::string(kPowerShellUtf8Prefix) + command};
      return spec;
    }
  }
  // Normally found in the system folder on the search path; otherwise the system's own
  // search when the process starts.
  spec.path = FindInPath("cmd.exe");
  if (spec.path.empty()) spec.path = "cmd.exe";
  spec.argv = {spec.path, "/d", "/s", "/c", CmdUtf8Prefix() + command};
  return spec;
}

std::wstring BuildCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    const bool cmdCommand = i > 0 && i + 1 == argv.size() && IsCmd(argv[0]) && base::EqualFold(argv[i - 1], "/c");
    if (cmdCommand) {
      line += '"';
      line += argv[i];
      line += '"';
    } else {
      AppendQuoted(line, argv[i]);
    }
  }
  return base::Widen(line);
}

}  // namespace zu::runner
