#include "cmd/zu/output.h"

namespace zu::cmd {

void Print(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace zu::cmd
