#include "cmd/zu/sign_in_state.h"

#include "cmd/zu/login_dialogue.h"
#include "login/store.h"

namespace zu::cmd {

base::Result<SignInState> CurrentSignIn(base::SysTime now) {
  auto path = login::DefaultAuthPath();
  if (!path) return base::Fail(path.error());
  SignInState state;
  auto auth = login::LoadAuth(*path);
  if (!auth || auth->sessionToken.empty()) return state;
  if (auth->Valid(now)) {
    state.auth = std::move(*auth);
  } else {
    state.expiredAt = auth->expiresAt;
  }
  return state;
}

SignInPlaces PlacesOf(const Invocation& inv) { return {ResolveAuthUrl(inv.line), inv.config.gateway}; }

base::Error NotSignedIn(const SignInState& state, const SignInPlaces& places) {
  if (state.expiredAt) return base::Error::New(ExpiredSentence(*state.expiredAt, places));
  return base::Error::New(NotSignedInSentence(places));
}

}  // namespace zu::cmd
