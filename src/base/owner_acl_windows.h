#pragma once
// Owner-only files and folders on Windows: where the POSIX build creates with 0600 or 0700,
// the object gets a protected access list that grants the current user alone (nothing is
// inherited from the parent folder). Windows-only; used by fs_windows.cc and atomic_file_windows.cc.

#include <windows.h>

#include <memory>
#include <vector>

namespace zu::base {

// Security attributes to pass to CreateFileW or CreateDirectoryW.
class OwnerOnlyAttributes {
 public:
  // Null when the current user's identity cannot be read; the caller then creates the object
  // with the folder's inherited access, as the only way left, and says so through Ok().
  static std::unique_ptr<OwnerOnlyAttributes> Create(bool directory);
  SECURITY_ATTRIBUTES* Get() { return &attributes_; }
  // The access list itself, for SetSecurityInfo on an open handle.
  ACL* Acl() { return reinterpret_cast<ACL*>(acl_.data()); }

 private:
  OwnerOnlyAttributes() = default;
  std::vector<unsigned char> tokenUser_;  // TOKEN_USER with the SID the access list names
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether a POSIX mode keeps group and others out (0600, 0700): the Windows object then
// gets an owner-only access list.
inline bool IsOwnerOnlyMode(int mode) { return (mode & 077) == 0; }

}  // namespace zu::base
