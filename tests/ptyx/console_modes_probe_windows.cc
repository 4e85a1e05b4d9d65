// Appends the console modes of standard input and output ("in=0x... out=0x...") to the file
// named by its argument, so a run in a real console can compare them before and after zu.exe
// held the console in raw mode.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DWORD in = 0;
  DWORD out = 0;
  const BOOL inOk = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &in);
  const BOOL outOk = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &out);
  std::FILE* f = std::fopen(argv[1], "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "in=%s0x%04lx out=%s0x%04lx\n", inOk ? "" : "!", in, outOk ? "" : "!", out);
  std::fclose(f);
  return inOk && outOk ? 0 : 1;
}
