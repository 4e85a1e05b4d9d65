#pragma once
// The Windows shell choice, open to tests. Windows-only; included by *_windows.cc files.

#include <string>
#include <vector>

namespace zu::runner {

// The Git Bash executable: "bash.exe" from the search path unless it is one of the Linux
// subsystem's launchers (system32, sysnative, WindowsApps), else Git's usual install folders
// under ProgramFiles, ProgramW6432 and LocalAppData; "" when none exists.
std::string FindWindowsGitBash();

// `argv` as one Windows command line that the C runtime's rules split back into the same
// arguments. cmd.exe is the exception: after "/c" it runs the rest of the line as written,
// so its command is only wrapped in the quotes that "/s" takes off again.
std::wstring BuildCommandLine(const std::vector<std::string>& argv);

}  // namespace zu::runner
