/*
 * Builds the choices offered for a permission request, reads the reply into a decision, and
 * derives a text key that identifies an operation. The option ids sent out are the ones the parser
 * looks for in the reply, so the two must change together. Replies that match no known form end as
 * a denial. The functions keep no state.
 */
#include "client/acp/permissions.h"

#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

const Json* StringMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &*it;
}

std::string StringOf(const Json& obj, const char* key) {
  const Json* v = StringMember(obj, key);
  return v != nullptr ? v->get<std::string>() : "";
}

constexpr std::string_view kAllowAlways = "allow_always";
constexpr std::string_view kDenyAlways = "deny_always";

}  // namespace

Json AcpPermissionOptions() {
  return Json::array({
      Json{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
      Json{{"optionId", kAllowAlways}, {"name", "Always allow"}, {"kind", "allow_always"}},
      Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}},
      Json{{"optionId", kDenyAlways}, {"name", "Always deny"}, {"kind", "reject_always"}},
  });
}

// Two reply forms are read: a direct "decision", tried first, and an "outcome" object. A
// "decision" with an unknown value does not end the search; the outcome is still looked at.
AcpPermissionDecision ParseAcpPermissionDecision(const std::optional<Json>& result) {
  if (!result || !result->is_object()) return {"deny", "invalid permission response"};
  if (const Json* decision = StringMember(*result, "decision")) {
    const std::string& d = decision->get_ref<const std::string&>();
    if (d == protocol::decision::kAllow || d == protocol::decision::kDeny) return {d, StringOf(*result, "reason")};
  }
  auto outcome = result->find("outcome");
  if (outcome != result->end() && outcome->is_object()) {
    const std::string kind = StringOf(*outcome, "outcome");
    if (kind == "cancelled") return {"deny", "cancelled by user"};
    const std::string option = StringOf(*outcome, "optionId");
    if (kind == "selected") {
      // The prefix accepts "allow", "allow_always" and the kind "allow_once", but only the exact
      // "allow_always" sets the third member.
      if (option.starts_with("allow")) return {"allow", "", option == kAllowAlways};
      // An IDE may answer with the kind it was shown rather than our identifier.
      if (option == kDenyAlways || option == "reject_always") return {"deny", "", true};
    }
  }
  // Reached by a plain "deny" or "reject_once", and also by a missing outcome or an unknown
  // option, so an unclear reply never allows a call.
  return {"deny", ""};
}

std::string AcpOperationKey(std::string_view tool, const Json& input) {
  namespace t = protocol::tool;
  std::string subject;
  if (tool == t::kBash) {
    subject = StringOf(input, "command");
  } else if (tool == t::kRead || tool == t::kWrite || tool == t::kEdit) {
    subject = StringOf(input, "path");
    if (subject.empty()) subject = StringOf(input, "file_path");
  } else if (tool == t::kGlob || tool == t::kGrep) {
    // The newline keeps pattern and path apart, so "a" with "bc" and "ab" with "c" give different
    // keys.
    subject = StringOf(input, "pattern") + "\n" + StringOf(input, "path");
  } else {
    // For other tools the whole input is the subject, so a change in any member gives another key.
    subject = input.is_null() ? "" : base::Dump(input);
  }
  return std::string(tool) + "\n" + subject;
}

}  // namespace zu::client
