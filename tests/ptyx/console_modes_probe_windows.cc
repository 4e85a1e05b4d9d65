// Appends the console modes of standard input and output and the console's input and output
// code pages ("in=0x... out=0x... cp=437/437") to the file named by its first argument, so a
// run in a real console can compare them before and after zu.exe.
//
// With a program and its arguments after the file, the probe sets the console to code page
// 437, appends the modes, runs the program in this console, and appends them again once it
// has ended. The probe itself outlives a Ctrl+C, so the console can be read after a program
// that the interrupt ended.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool Append(const char* file) {
  DWORD in = 0;
  DWORD out = 0;
  const BOOL inOk = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &in);
  const BOOL outOk = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &out);
  std::FILE* f = std::fopen(file, "a");
  if (f == nullptr) return false;
  std::fprintf(f, "in=%s0x%04lx out=%s0x%04lx cp=%u/%u\n", inOk ? "" : "!", in, outOk ? "" : "!", out, GetConsoleCP(),
               GetConsoleOutputCP());
  std::fclose(f);
  return inOk && outOk;
}

BOOL WINAPI SurviveInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc == 2) return Append(argv[1]) ? 0 : 1;
  SetConsoleCP(437);
  SetConsoleOutputCP(437);
  // A handler, not SetConsoleCtrlHandler(nullptr, TRUE): the program would inherit that and
  // ignore the interrupt as well.
  SetConsoleCtrlHandler(SurviveInterrupt, TRUE);
  bool ok = Append(argv[1]);
  std::string line;
  for (int i = 2; i < argc; ++i) line += std::string(i > 2 ? " \"" : "\"") + argv[i] + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ok = Append(argv[1]) && ok;
  return ok ? 0 : 1;
}
