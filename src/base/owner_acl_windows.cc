#include "base/owner_acl_windows.h"

namespace zu::base {

std::unique_ptr<OwnerOnlyAttributes> OwnerOnlyAttributes::Create(bool directory) {
  std::unique_ptr<OwnerOnlyAttributes> out(new OwnerOnlyAttributes());
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  out->tokenUser_.resize(size);
  const bool got = size > 0 && GetTokenInformation(token, TokenUser, out->tokenUser_.data(), size, &size);
  CloseHandle(token);
  if (!got) return nullptr;
  PSID sid = reinterpret_cast<TOKEN_USER*>(out->tokenUser_.data())->User.Sid;

  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  out->acl_.resize(aclSize);
  auto* acl = reinterpret_cast<ACL*>(out->acl_.data());
  // A folder hands the same single entry down to what is created in it later.
  const DWORD inherit = directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, sid) ||
      !InitializeSecurityDescriptor(&out->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&out->descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&out->descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  out->attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  out->attributes_.lpSecurityDescriptor = &out->descriptor_;
  out->attributes_.bInheritHandle = FALSE;
  return out;
}

}  // namespace zu::base
