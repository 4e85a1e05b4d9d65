#pragma once
// Saving a session's record from a command. The session works without its record, so a
// failed save does not stop it; but a later attach or IDE reload will not find the session,
// so the user is told.

#include "login/session_store.h"

namespace zu::cmd {

// login::SaveSession; a failure is one line on standard error,
// "警告：无法保存会话记录：" and the error, which names the record's file.
void SaveSessionOrWarn(const login::SessionRecord& record);

}  // namespace zu::cmd
