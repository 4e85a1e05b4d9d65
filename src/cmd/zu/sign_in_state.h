#pragma once
// Whether the user is signed in now, and when not, the one way zu says so.

#include <optional>

#include "base/error.h"
#include "base/timefmt.h"
#include "cmd/zu/account_messages.h"
#include "cmd/zu/commands.h"
#include "login/records.h"

namespace zu::cmd {

struct SignInState {
  std::optional<login::AuthFile> auth;     // the credential, when it is valid now
  std::optional<base::SysTime> expiredAt;  // when a saved credential has expired
};

// The saved credential at `now`; an error only when the credential directory cannot be found.
base::Result<SignInState> CurrentSignIn(base::SysTime now);

// Where this invocation would sign in: its auth URL as "zu login" resolves it, and its gateway.
SignInPlaces PlacesOf(const Invocation& inv);

// Not signed in: the expired sentence when a credential expired, else the not-signed-in one.
base::Error NotSignedIn(const SignInState& state, const SignInPlaces& places);

}  // namespace zu::cmd
