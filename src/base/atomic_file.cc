#include "base/atomic_file.h"

namespace zu::base {

Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  auto writer = AtomicFileWriter::Create(path, mode);
  if (!writer) return Fail(writer.error());
  if (auto st = writer->Write(data); !st) return st;
  return writer->Commit();
}

}  // namespace zu::base
