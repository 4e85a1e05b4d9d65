#include "runner/tools/file_write.h"

#include "base/fs.h"

namespace zu::runner {

base::Error NameWriteTarget(const base::Error& err, const std::string& path) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  if (no == nullptr) return err;
  const std::string_view text = err.Text();
  return base::PathError(text.substr(0, text.find(' ')), path, no->value);
}

}  // namespace zu::runner
