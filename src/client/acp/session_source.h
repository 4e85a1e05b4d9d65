#pragma once
// Where the adapter's sessions come from. The adapter knows nothing of sign-in, the session
// API or the local store: the command hands it this interface (tests a stand-in), and the
// adapter asks it for a new session, for one this machine kept, and what to do with each
// session when it is done.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "gateway/endpoint.h"

namespace zu::client {

// No usable sign-in: the IDE is asked to authenticate; the error's own text says how.
extern const base::Sentinel kErrAcpAuthRequired;
// The session asked for cannot be returned to (never kept here, gone from the gateway, or
// its tokens expired); the error's own text says which.
extern const base::Sentinel kErrAcpSessionGone;

struct AcpSessionGrant {
  gateway::SessionEndpoint endpoint;  // the session's WebSocket URL, identifier and client token
  std::string runnerToken;            // empty: the client token
  std::string workspace;              // a kept session's workspace; "" for a new one
  int64_t lastSeq = 0;                // the last envelope seen in a kept session
};

class AcpSessionSource {
 public:
  virtual ~AcpSessionSource() = default;
  // Reads the sign-in again; kErrAcpAuthRequired when there is none or it has expired.
  virtual base::Status Authenticate() = 0;
  // A new gateway session whose runner works in `workspace`.
  virtual base::Result<AcpSessionGrant> Create(const std::string& workspace) = 0;
  // A session this machine created earlier; kErrAcpSessionGone when there is none to return to.
  virtual base::Result<AcpSessionGrant> Find(const std::string& sessionId) = 0;
  // The adapter has seen the session's envelopes up to `lastSeq`; kept for a later load.
  virtual void Progress(const std::string& sessionId, int64_t lastSeq) = 0;
  // The gateway no longer has the session: nothing kept of it is of use.
  virtual void Forget(const std::string& sessionId) = 0;
  // The adapter is done with the session: deleted on the gateway, or with `keep` left there
  // (and kept here) so that a later adapter can load it.
  virtual void Release(const AcpSessionGrant& grant, bool keep) = 0;
};

}  // namespace zu::client
