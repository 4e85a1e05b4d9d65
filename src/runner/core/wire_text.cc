#include "runner/core/wire_text.h"

#include <string>

#include "base/strings.h"

namespace zu::runner {

void ReplaceInvalidUtf8(base::OrderedJson& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    if (!base::ValidUtf8(s)) s = base::ToValidUtf8(s);
    return;
  }
  // Payloads are a few levels deep at most (a result, its error, its data).
  if (j.is_structured()) {
    for (auto& v : j) ReplaceInvalidUtf8(v);
  }
}

}  // namespace zu::runner
