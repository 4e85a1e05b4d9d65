#pragma once
// Where the adapter's sessions come from. The adapter knows nothing of sign-in, the session
// API or the local store: the command hands it this interface (tests a stand-in), and the
// adapter asks it for a new session, for one this machine kept, for the history it showed,
// and to close one for good.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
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

// One kept IDE session, as "session/list" shows it.
struct AcpSessionInfo {
  std::string sessionId;
  std::string cwd;
  std::string title;      // "" when it has none yet
  std::string updatedAt;  // RFC 3339; "" when unknown
};

class AcpSessionSource {
 public:
  virtual ~AcpSessionSource() = default;
  // Reads the sign-in again; kErrAcpAuthRequired when there is none or it has expired.
  virtual base::Status Authenticate() = 0;
  // A new gateway session whose runner works in `workspace`, kept until it is closed or
  // its tokens expire.
  virtual base::Result<AcpSessionGrant> Create(const std::string& workspace) = 0;
  // A session this machine kept; kErrAcpSessionGone when there is none to return to.
  virtual base::Result<AcpSessionGrant> Find(const std::string& sessionId) = 0;
  // The kept sessions whose tokens are still good, the most recently active first.
  virtual base::Result<std::vector<AcpSessionInfo>> List() = 0;
  // The adapter has seen the session's envelopes up to `lastSeq`; noted with the time.
  virtual void Progress(const std::string& sessionId, int64_t lastSeq) = 0;
  // The session's first prompt names it.
  virtual void Title(const std::string& sessionId, const std::string& title) = 0;
  // Adds one entry to the session's history; a failure only costs a later load that entry.
  virtual void Record(const std::string& sessionId, const base::Json& entry) = 0;
  // The session's history, oldest entry first.
  virtual base::Result<std::vector<base::Json>> History(const std::string& sessionId) = 0;
  // The gateway no longer has the session: nothing kept of it is of use.
  virtual void Forget(const std::string& sessionId) = 0;
  // The IDE never learnt of the session: deleted on the gateway and here.
  virtual void Discard(const AcpSessionGrant& grant) = 0;
  // The IDE is done with the session: deleted on the gateway, then its record and history
  // here. kErrAcpSessionGone when none is kept; a gateway that refuses keeps the record.
  virtual base::Status Close(const std::string& sessionId) = 0;
};

}  // namespace zu::client
