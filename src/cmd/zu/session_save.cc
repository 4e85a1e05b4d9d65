#include "cmd/zu/session_save.h"

#include <fmt/format.h>

#include <cstdio>

#include "cmd/zu/output.h"

namespace zu::cmd {

void SaveSessionOrWarn(const login::SessionRecord& record) {
  if (auto st = login::SaveSession(record); !st)
    Print(stderr, fmt::format("警告：无法保存会话记录：{}\n", st.error().Text()));
}

}  // namespace zu::cmd
