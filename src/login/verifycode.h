#pragma once
// The six-digit check code shown beside the user code; the approval page computes the
// same code, so the user can tell both belong to one sign-in.

#include <string>
#include <string_view>

namespace zu::login {

// Six decimal digits derived from the trimmed, upper-cased user code.
std::string VerificationCode(std::string_view userCode);

}  // namespace zu::login
