#pragma once
// The IDE's side of a permission request: the options it is offered, its answer turned into
// the gateway's decision, and what "always deny" is remembered by within a session.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zu::client {

struct AcpPermissionDecision {
  std::string decision;   // "allow" or "deny"
  std::string reason;     // empty: none
  bool remember = false;  // an "always" option: the gateway is asked to remember it
};

// The options of "session/request_permission", in order: allow once, allow always, deny
// once, deny always.
base::Json AcpPermissionOptions();

// The IDE's answer to a permission request turned into the gateway's decision.
AcpPermissionDecision ParseAcpPermissionDecision(const std::optional<base::Json>& result);

// What "always deny" refers to: the tool and what it acts on (the command, the file, the
// pattern and folder), so an always-denied command is refused again but another one is asked.
std::string AcpOperationKey(std::string_view tool, const base::Json& input);

}  // namespace zu::client
