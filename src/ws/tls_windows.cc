/*
 * Runs a TLS client over a connected socket with Schannel. Handshake trades tokens with the server
 * until the context is complete, then has VerifyServer judge the certificate before a transport
 * exists. Schannel does no socket work itself: SendAll and RecvSome move the bytes, and the
 * session keeps what arrived early. Read turns cipherIn into plainIn one record at a time and
 * hands that out, while Write encrypts one record at a time and sends it. Both use the one
 * security context under the session's mutex, and received bytes belong to the reading side alone.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h: the security headers need its types and SECURITY_WIN32 first.
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "ws/tls.h"
#include "ws/winsock_windows.h"

namespace zu::ws {

// Both handles start out marked invalid, so the destructor can run after a handshake that failed
// at any step and release just what was obtained.
struct TlsTransport::Session {
  Session() {
    SecInvalidateHandle(&cred);
    SecInvalidateHandle(&ctx);
  }
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CredHandle cred;
  CtxtHandle ctx;
  // Filled in once the handshake is complete; Write lays out its records by these header, trailer
  // and message sizes.
  SecPkgContext_StreamSizes sizes{};
  // Encryption and decryption take turns on the one security context; the read thread and
  // a writer wait for the socket without the lock.
  std::mutex mu;
  std::string cipherIn;  // received, not yet decrypted (read side only)
  std::string plainIn;   // decrypted, not yet handed out (read side only)
  bool closed = false;   // the peer's close_notify arrived (read side only)
};

namespace {

// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's checks to skip for an unknown root and for the name
// (wininet.h's SECURITY_FLAG_IGNORE_UNKNOWN_CA and SECURITY_FLAG_IGNORE_CERT_CN_INVALID).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreName = 0x00001000;

// Used for the handshake and again for post-handshake messages in Read. ISC_REQ_ALLOCATE_MEMORY
// makes Schannel allocate the output tokens, so each one must be given back with
// FreeContextBuffer.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

// Closes the store it was given. A null store is allowed and stands for none, as when
// SSL_CERT_FILE is not set.
struct CertStore {
  HCERTSTORE h = nullptr;
  explicit CertStore(HCERTSTORE store) : h(store) {}
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  ~CertStore() {
    if (h != nullptr) CertCloseStore(h, 0);
  }
};

// Starts empty; the query in VerifyServer writes the pointer straight into `c`, and the reference
// is released on every way out.
struct CertContext {
  PCCERT_CONTEXT c = nullptr;
  CertContext() = default;
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;
  ~CertContext() {
    if (c != nullptr) CertFreeCertificateContext(c);
  }
};

// Frees a built chain, which holds references to the certificates in it.
struct ChainContext {
  PCCERT_CHAIN_CONTEXT c = nullptr;
  ChainContext() = default;
  ChainContext(const ChainContext&) = delete;
  ChainContext& operator=(const ChainContext&) = delete;
  ~ChainContext() {
    if (c != nullptr) CertFreeCertificateChain(c);
  }
};

std::string StatusText(SECURITY_STATUS st) { return base::SystemErrorText(static_cast<unsigned long>(st)); }

// Sends the whole of `data` or fails, in which case part of it may already be gone. Errors carry
// no prefix, because Handshake, Read and Write each add their own.
base::Status SendAll(const Socket& socket, std::string_view data, Deadline deadline) {
  const SOCKET s = static_cast<SOCKET>(socket.Native());
  while (!data.empty()) {
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    const int r = ::send(s, data.data(), chunk, 0);
    if (r >= 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    const int err = WSAGetLastError();
    // Comes before the error code because WaitWritable reports a shut socket as ready, and the
    // loop has to end here then.
    if (socket.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (err != WSAEWOULDBLOCK) return base::Fail(WinsockErrorText(err));
    if (auto st = socket.WaitWritable(deadline); !st) return st;
  }
  return {};
}

// Appends what the socket has to `into`, waiting for at least one byte.
base::Status RecvSome(const Socket& socket, std::string& into, Deadline deadline) {
  const SOCKET s = static_cast<SOCKET>(socket.Native());
  // Limits one recv, not one record: a record that does not fit is completed by further calls,
  // each appending to `into`.
  char buf[16384];
  while (true) {
    const int r = ::recv(s, buf, sizeof buf, 0);
    if (r > 0) {
      into.append(buf, static_cast<size_t>(r));
      return {};
    }
    if (r == 0) {
      if (socket.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
      return base::Fail(base::Error::From(kEof));
    }
    const int err = WSAGetLastError();
    if (socket.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (err != WSAEWOULDBLOCK) return base::Fail(WinsockErrorText(err));
    if (auto st = socket.WaitReadable(deadline); !st) return st;
  }
}

// The roots named by SSL_CERT_FILE (PEM), as the POSIX build honours them too; nullopt when
// the variable is not set, so the system's roots decide.
std::optional<base::Result<HCERTSTORE>> RootsFromEnv() {
  const std::string file = base::Getenv("SSL_CERT_FILE");
  if (file.empty()) return std::nullopt;
  auto pem = base::ReadFile(file);
  // A file that is named but cannot be read is an error, not nullopt; otherwise the dial would
  // quietly fall back to the system's roots.
  if (!pem) return base::Result<HCERTSTORE>(base::Fail(pem.error()));
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return base::Result<HCERTSTORE>(base::Fail("cannot open a certificate store"));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t at = 0;
  // Text outside the markers is passed over, so comments between certificates do no harm. A begin
  // marker without an end stops the scan, and the certificates found so far count.
  while ((at = pem->find(kBegin, at)) != std::string::npos) {
    const size_t end = pem->find(kEnd, at);
    if (end == std::string::npos) break;
    // Takes in both marker lines, which CRYPT_STRING_BASE64HEADER expects around the data.
    const std::string block = pem->substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    // This first call only asks for the decoded size; the second one fills the buffer. A block
    // that does not decode is skipped and the rest still count.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr)) {
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS, nullptr);
    }
  }
  // The caller must close the store. It may be empty when the file held no usable certificate, and
  // VerifyServer then finds no root in it and refuses every chain.
  return base::Result<HCERTSTORE>(store);
}

// The reasons worded as the POSIX build words them, so a user reads the same sentence.
std::string VerifyText(DWORD code) {
  switch (code) {
    // The system defines these codes as signed values, while the policy status is a DWORD, hence
    // the casts.
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired";
    default:
      return base::SystemErrorText(code);
  }
}

// The address bytes of a host that is an IP literal (4 or 16), else empty.
std::vector<BYTE> IpLiteralBytes(std::string host) {
  // Brackets around an address are dropped, so "[::1]" is parsed as "::1"; "[]" is too short and
  // stays as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<BYTE> out(16);
  if (inet_pton(AF_INET, host.c_str(), out.data()) == 1) {
    // The length tells the families apart later: 4 bytes for IPv4, 16 for IPv6.
    out.resize(4);
    return out;
  }
  if (inet_pton(AF_INET6, host.c_str(), out.data()) == 1) return out;
  return {};
}

// Whether the certificate lists `ip` among its subject alternative names. An address is
// matched there alone, as OpenSSL does; the common name never stands for one.
bool NamesIpAddress(PCCERT_CONTEXT cert, const std::vector<BYTE>& ip) {
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (ext == nullptr) return false;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG has the system allocate the whole decoded structure as one block,
  // which the single LocalFree below releases.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
    // The length is compared before the bytes, so memcmp stays inside the entry and a 4-byte
    // address cannot match a 16-byte one.
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0;
  }
  LocalFree(info);
  return found;
}

// Checks the server's chain against the trusted roots and the certificate against `host`
// (a name or an IP literal). Schannel is told to leave this to us, so that the roots of
// SSL_CERT_FILE can take part.
base::Status VerifyServer(const CtxtHandle& ctx, const std::string& host) {
  auto fail = [](const std::string& why) { return base::Fail("failed to verify certificate: " + why); };
  CertContext server;
  if (QueryContextAttributesW(const_cast<CtxtHandle*>(&ctx), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server.c) != SEC_E_OK ||
      server.c == nullptr) {
    return fail("no certificate from the server");
  }
  auto roots = RootsFromEnv();
  if (roots && !*roots) return fail("loading trusted roots: " + roots->error().Text());
  // Takes over the store from RootsFromEnv. From here on, a null handle means that the system's
  // roots decide.
  CertStore custom(roots ? **roots : nullptr);

  // The chain may use what the server sent and, with SSL_CERT_FILE, those roots.
  CertStore pool(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (pool.h == nullptr) return fail("cannot open a certificate store");
  // The server's store holds the other certificates it sent, which may include the intermediates
  // needed to build the chain.
  if (server.c->hCertStore != nullptr) CertAddStoreToCollection(pool.h, server.c->hCertStore, 0, 0);
  // This only lets chain building find the certificates; being in the pool does not make them
  // trusted.
  if (custom.h != nullptr) CertAddStoreToCollection(pool.h, custom.h, 0, 0);

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // Asks for a chain that is good for server authentication, not for some other purpose.
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  ChainContext chain;
  // Success means that a chain was built, not that it is trusted. Problems such as an expired
  // certificate are noted in the chain and judged by the policy call further down.
  if (!CertGetCertificateChain(nullptr, server.c, nullptr, pool.h, &para, 0, nullptr, &chain.c)) {
    return fail(base::SystemErrorText(GetLastError()));
  }

  DWORD ignore = 0;
  if (custom.h != nullptr) {
    // Only SSL_CERT_FILE's roots count, as with OpenSSL: the chain must end in one of them.
    const CERT_SIMPLE_CHAIN* simple = chain.c->cChain > 0 ? chain.c->rgpChain[0] : nullptr;
    // Elements run from the server's certificate upwards, so the last is the top: with server,
    // intermediate and root, cElement is 3 and the root is at index 2.
    const CERT_CHAIN_ELEMENT* top =
        simple != nullptr && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1] : nullptr;
    // CERT_FIND_EXISTING looks for the very same certificate, so one that merely shares a root's
    // name is not accepted.
    PCCERT_CONTEXT found = top == nullptr ? nullptr
                                          : CertFindCertificateInStore(custom.h, X509_ASN_ENCODING, 0,
                                                                       CERT_FIND_EXISTING, top->pCertContext, nullptr);
    if (found == nullptr) return fail(VerifyText(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)));
    // Only its presence mattered; the search returned a reference that has to be released.
    CertFreeCertificateContext(found);
    // The system need not know these roots and would reject the chain for that. The search above
    // has answered that question, and the policy's other checks, such as expiry, still apply.
    ignore = kIgnoreUnknownCa;
  }

  // The system's SSL policy matches host names; an address is matched here, since not every
  // implementation of the policy (Wine's) reads address entries.
  if (const std::vector<BYTE> ip = IpLiteralBytes(host); !ip.empty()) {
    if (!NamesIpAddress(server.c, ip)) return fail(VerifyText(static_cast<DWORD>(CERT_E_CN_NO_MATCH)));
    // Added to the flags rather than assigned, so an address checked with SSL_CERT_FILE set skips
    // both the root and the name check of the policy.
    ignore |= kIgnoreName;
  }
  // Kept in a variable because the policy parameters hold just a pointer to it, which must stay
  // valid until the check has run.
  const std::wstring wideHost = base::Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = ignore;
  ssl.pwszServerName = const_cast<wchar_t*>(wideHost.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value says only whether the check could be carried out; the verdict is in
  // status.dwError, so both have to be tested.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.c, &policy, &status)) {
    return fail(base::SystemErrorText(GetLastError()));
  }
  if (status.dwError != 0) return fail(VerifyText(status.dwError));
  return {};
}

}  // namespace

TlsTransport::Session::~Session() {
  // The context goes before the credentials it was made from.
  if (SecIsValidHandle(&ctx)) DeleteSecurityContext(&ctx);
  if (SecIsValidHandle(&cred)) FreeCredentialsHandle(&cred);
}

base::Result<std::unique_ptr<TlsTransport>> TlsTransport::Handshake(Socket socket, const std::string& host,
                                                                    Deadline deadline) {
  auto fail = [](const std::string& cause) { return base::Fail("tls: " + cause); };
  // Holds the handles from the start, so every early return below releases them.
  auto session = std::make_unique<Session>();

  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // The chain and the name are checked by VerifyServer once the handshake is done.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                 nullptr, &cred, nullptr, nullptr, &session->cred, &expiry);
  if (st != SEC_E_OK) return fail("credentials: " + StatusText(st));

  std::wstring target = base::Widen(host);
  std::string received;
  // The first call has no context and no input, and creates the context in place. Later calls pass
  // that context back together with the bytes received.
  bool first = true;
  while (true) {
    SecBuffer inBufs[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
    unsigned long attrs = 0;
    st = InitializeSecurityContextW(
        &session->cred, first ? nullptr : &session->ctx, const_cast<wchar_t*>(target.c_str()), kContextFlags, 0, 0,
        first ? nullptr : &inDesc, 0, first ? &session->ctx : nullptr, &outDesc, &attrs, &expiry);
    first = false;
    // Handled before the status is looked at, because a failing call may also leave a token, such
    // as an alert that tells the peer why.
    if (outBufs[0].cbBuffer > 0 && outBufs[0].pvBuffer != nullptr) {
      // Copied so that Schannel's buffer can be freed before SendAll, which may return early.
      const std::string token(static_cast<const char*>(outBufs[0].pvBuffer), outBufs[0].cbBuffer);
      FreeContextBuffer(outBufs[0].pvBuffer);
      if (auto sent = SendAll(socket, token, deadline); !sent) return fail("handshake: " + sent.error().Text());
    }
    // The message is not all here yet. `received` is left as it is and grows, and the next call
    // sees it again from its first byte.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (auto got = RecvSome(socket, received, deadline); !got) return fail("handshake: " + got.error().Text());
      continue;
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) return fail("handshake: " + StatusText(st));
    // What the peer sent beyond this handshake message stays for the next round (or, once
    // done, for the first read).
    if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0) {
      // cbBuffer counts unused bytes at the end of the input: with 100 received and 30 extra, the
      // last 30 are kept.
      received = received.substr(received.size() - inBufs[1].cbBuffer);
    } else {
      received.clear();
    }
    if (st == SEC_E_OK) break;
    // Reads only when nothing is left over. Waiting with a full message in hand could last until
    // the deadline, as the server may itself be waiting for the answer to it.
    if (received.empty()) {
      if (auto got = RecvSome(socket, received, deadline); !got) return fail("handshake: " + got.error().Text());
    }
  }
  // The sizes depend on the cipher agreed on, so they can be asked for only now.
  st = QueryContextAttributesW(&session->ctx, SECPKG_ATTR_STREAM_SIZES, &session->sizes);
  if (st != SEC_E_OK) return fail("handshake: " + StatusText(st));
  // Nothing from the caller has been sent yet, and on failure no transport is returned, so data
  // cannot go to a server that did not pass.
  if (auto verified = VerifyServer(session->ctx, host); !verified) return fail(verified.error().Text());
  // The server's first records may have come along with its last handshake message; dropping them
  // would break decryption of what follows.
  session->cipherIn = std::move(received);
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<TlsTransport>(new TlsTransport(std::move(socket), std::move(session)));
}

TlsTransport::TlsTransport(Socket socket, std::unique_ptr<Session> session)
    : socket_(std::move(socket)), session_(std::move(session)) {}

TlsTransport::~TlsTransport() = default;

base::Result<size_t> TlsTransport::Read(char* buf, size_t n, Deadline deadline) {
  Session& s = *session_;
  while (true) {
    // Served first and without the socket: if a record gave 1000 bytes and n is 400, three calls
    // return 400, 400 and 200.
    if (!s.plainIn.empty()) {
      const size_t take = std::min(n, s.plainIn.size());
      std::memcpy(buf, s.plainIn.data(), take);
      s.plainIn.erase(0, take);
      return take;
    }
    // Comes after plainIn, so data that arrived ahead of the close is read before kEof.
    if (s.closed) return base::Fail(base::Error::From(kEof));
    if (!s.cipherIn.empty()) {
      SECURITY_STATUS st;
      std::string extra;
      {
        std::lock_guard lock(s.mu);
        // Decryption happens in place, inside cipherIn. The three empty buffers give Schannel room
        // to describe the parts it found, such as the plaintext and any bytes after the record.
        SecBuffer bufs[4] = {{static_cast<unsigned long>(s.cipherIn.size()), SECBUFFER_DATA, s.cipherIn.data()},
                             {0, SECBUFFER_EMPTY, nullptr},
                             {0, SECBUFFER_EMPTY, nullptr},
                             {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
        st = DecryptMessage(&s.ctx, &desc, 0, nullptr);
        if (st == SEC_E_OK || st == SEC_I_RENEGOTIATE || st == SEC_I_CONTEXT_EXPIRED) {
          // Buffers are picked by type, not position. They point into cipherIn, so their contents
          // are copied out before cipherIn is changed below.
          for (const SecBuffer& b : bufs) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
              s.plainIn.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
              extra.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          }
        }
      }
      if (st == SEC_E_OK) {
        // Drops the record just used and keeps what followed it. A record without plaintext simply
        // leads to another round.
        s.cipherIn = std::move(extra);
        continue;
      }
      if (st == SEC_I_CONTEXT_EXPIRED) {
        // The peer's close_notify: what was decrypted before it is still handed out.
        s.closed = true;
        s.cipherIn.clear();
        continue;
      }
      if (st == SEC_I_RENEGOTIATE) {
        // A post-handshake message (a TLS 1.3 session ticket or key update) goes back to
        // the context, which may have an answer to send.
        std::lock_guard lock(s.mu);
        SecBuffer inBufs[2] = {{static_cast<unsigned long>(extra.size()), SECBUFFER_TOKEN, extra.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
        SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
        unsigned long attrs = 0;
        TimeStamp expiry;
        const SECURITY_STATUS r = InitializeSecurityContextW(&s.cred, &s.ctx, nullptr, kContextFlags, 0, 0, &inDesc, 0,
                                                             nullptr, &outDesc, &attrs, &expiry);
        // Copied out and freed before the result is checked, so the error return leaks nothing.
        std::string answer;
        if (outBufs[0].cbBuffer > 0 && outBufs[0].pvBuffer != nullptr) {
          answer.assign(static_cast<const char*>(outBufs[0].pvBuffer), outBufs[0].cbBuffer);
          FreeContextBuffer(outBufs[0].pvBuffer);
        }
        if (r != SEC_E_OK && r != SEC_I_CONTINUE_NEEDED) return base::Fail("read: tls error: " + StatusText(r));
        // Whatever Schannel did not use belongs to later records and is decrypted in the next
        // round.
        s.cipherIn = inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0
                         ? extra.substr(extra.size() - inBufs[1].cbBuffer)
                         : std::string();
        if (!answer.empty()) {
          // The lock taken above is still held, so no writer encrypts a new record until this
          // answer has gone out or failed.
          if (auto sent = SendAll(socket_, answer, deadline); !sent) return base::Fail(sent.error());
        }
        continue;
      }
      // SEC_E_INCOMPLETE_MESSAGE falls through to the receive below, with cipherIn untouched, so
      // that new bytes complete the record.
      if (st != SEC_E_INCOMPLETE_MESSAGE) {
        if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
        return base::Fail("read: tls error: " + StatusText(st));
      }
    }
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (auto got = RecvSome(socket_, s.cipherIn, deadline); !got) {
      // Passed on unchanged so that callers can still test for them with Is(); other errors become
      // text with a "read: " prefix.
      if (got.error().Is(kEof) || got.error().Is(kClosedConnection) || got.error().Is(kTimeout)) {
        return base::Fail(got.error());
      }
      return base::Fail("read: " + got.error().Text());
    }
  }
}

base::Status TlsTransport::Write(std::string_view data, Deadline deadline) {
  Session& s = *session_;
  while (!data.empty()) {
    // One record carries at most cbMaximumMessage bytes. If that is 16384, a write of 40000 goes
    // out as 16384, 16384 and 7232.
    const size_t chunk = std::min<size_t>(data.size(), s.sizes.cbMaximumMessage);
    // Header, data and trailer lie next to each other in one buffer, because encryption works in
    // place and the record is sent as one piece. The copy also leaves the caller's bytes
    // unchanged.
    std::string record(s.sizes.cbHeader + chunk + s.sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.sizes.cbHeader, data.data(), chunk);
    SECURITY_STATUS st;
    {
      std::lock_guard lock(s.mu);
      SecBuffer bufs[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                           {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
                           {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.sizes.cbHeader + chunk},
                           {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      st = EncryptMessage(&s.ctx, 0, &desc, 0);
      // The trailer can turn out shorter than cbTrailer; trimming keeps the unused zero bytes at
      // the end from being sent.
      record.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    }
    if (st != SEC_E_OK) return base::Fail("write: tls error: " + StatusText(st));
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (auto sent = SendAll(socket_, record, deadline); !sent) {
      // These two keep their identity for the caller's Is() checks; other causes are reworded with
      // the prefix.
      if (sent.error().Is(kClosedConnection) || sent.error().Is(kTimeout)) return sent;
      return base::Fail("write: " + sent.error().Text());
    }
    // Counts plaintext, not the larger record, and only after the whole record has been handed to
    // the socket.
    data.remove_prefix(chunk);
  }
  return {};
}

}  // namespace zu::ws
