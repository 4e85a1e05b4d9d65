// The Windows realisations behind base's platform headers: path rules, owner-only files,
// hashes, the standard streams and WinHTTP against a server on 127.0.0.1.
#include <winsock2.h>
// After winsock2.h.
#include <aclapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/http_client.h"
#include "base/owner_acl_windows.h"
#include "base/path.h"
#include "base/win_text_windows.h"

namespace zu::base {
namespace {

using namespace std::chrono_literals;

TEST(WindowsPathTest, FollowsWindowsRules) {
  struct Case {
    const char* in;
    bool abs;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"C:\\a\\b\\..\\c", true, "C:\\a\\c", "C:\\a", "c"},
      {"C:/a//b/", true, "C:\\a\\b", "C:\\a\\b", "b"},
      {"C:\\", true, "C:\\", "C:\\", "\\"},
      {"C:", false, "C:.", "C:.", "\\"},
      {"C:x\\y", false, "C:x\\y", "C:x", "y"},
      {"\\a\\b", false, "\\a\\b", "\\a", "b"},
      {"/tmp/x", false, "\\tmp\\x", "\\tmp", "x"},
      {"\\\\host\\share\\x\\..\\y", true, "\\\\host\\share\\y", "\\\\host\\share\\", "y"},
      {"a\\..\\..\\b", false, "..\\b", "..", "b"},
      {"", false, ".", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAbs(c.in), c.abs) << c.in;
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirName(c.in), c.dir) << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(JoinPath("C:\\a", "b/c"), "C:\\a\\b\\c");
  EXPECT_EQ(JoinPath("C:", "b"), "C:b");
  EXPECT_EQ(JoinPath("", "b\\"), "b");
  // Rooted but driveless paths take the current folder's drive.
  const std::string cwd = CurrentDir();
  ASSERT_GE(cwd.size(), 2u);
  EXPECT_EQ(AbsPath("\\x\\y"), cwd.substr(0, 2) + "\\x\\y");
  EXPECT_EQ(AbsPath("rel"), JoinPath(cwd, "rel"));
}

// The access list of a file or folder: whether it is protected from inheritance and its
// entries as (allowed, SID is the current user's).
struct Access {
  bool isProtected = false;
  std::vector<std::pair<bool, bool>> entries;
  std::vector<int> inheritFlags;  // of each entry: OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
};

// The access list a security descriptor carries.
Access DescribeAccess(PSECURITY_DESCRIPTOR sd) {
  Access out;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    const bool allowed = ace->AceType == ACCESS_ALLOWED_ACE_TYPE;
    PSID sid = allowed ? reinterpret_cast<PSID>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart) : nullptr;
    out.entries.emplace_back(allowed, sid != nullptr && EqualSid(sid, me));
    out.inheritFlags.push_back(ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
  }
  return out;
}

Access ReadAccess(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the access list of " << path;
    return {};
  }
  Access out = DescribeAccess(sd);
  LocalFree(sd);
  return out;
}

// What zu asks for when it creates an owner-only file or folder; Wine cannot show that the
// file system keeps it (below), but the request itself is checked here.
TEST(WindowsOwnerOnlyTest, AttributesGrantTheCurrentUserAloneAndFoldersPassItOn) {
  for (const bool directory : {false, true}) {
    auto attrs = OwnerOnlyAttributes::Create(directory);
    ASSERT_NE(attrs, nullptr);
    const Access a = DescribeAccess(attrs->Get()->lpSecurityDescriptor);
    EXPECT_TRUE(a.isProtected) << directory;
    ASSERT_EQ(a.entries.size(), 1u) << directory;
    EXPECT_TRUE(a.entries[0].first) << directory;
    EXPECT_TRUE(a.entries[0].second) << directory;
    EXPECT_EQ(a.inheritFlags[0], directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0) << directory;
  }
  EXPECT_TRUE(IsOwnerOnlyMode(0600));
  EXPECT_TRUE(IsOwnerOnlyMode(0700));
  EXPECT_FALSE(IsOwnerOnlyMode(0640));
  EXPECT_FALSE(IsOwnerOnlyMode(0644));
}

class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = JoinPath(TempDir(), "zu-win-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(Widen(dir_));
    std::filesystem::create_directories(Widen(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(Widen(dir_)); }
  std::string dir_;
};

// Disabled: Wine 8 reads back the access list it derives from the Unix file mode (two
// entries, not protected), not the one given at creation, so only Windows can show this.
TEST_F(WindowsFilesTest, DISABLED_OwnerOnlyModesGrantTheCurrentUserAlone) {
  const std::string secret = JoinPath(dir_, "secret.json");
  ASSERT_TRUE(WriteFileAtomic(secret, "{}\n", 0600));
  const std::string folder = JoinPath(dir_, "a\\b");
  ASSERT_TRUE(MkdirAll(folder, 0700));
  for (const std::string& p : {secret, folder}) {
    const Access a = ReadAccess(p);
    EXPECT_TRUE(a.isProtected) << p;
    ASSERT_EQ(a.entries.size(), 1u) << p;
    EXPECT_TRUE(a.entries[0].first) << p;
    EXPECT_TRUE(a.entries[0].second) << p;
  }
  EXPECT_EQ(*ReadFile(secret), "{}\n");
  // No temporary file is left beside the target.
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Widen(dir_))) ++count;
  EXPECT_EQ(count, 2);  // secret.json and a
}

TEST_F(WindowsFilesTest, OtherModesKeepTheFoldersInheritedAccess) {
  const std::string shared = JoinPath(dir_, "shared.txt");
  ASSERT_TRUE(WriteFileAtomic(shared, "x", 0644));
  EXPECT_FALSE(ReadAccess(shared).isProtected);
}

TEST_F(WindowsFilesTest, ReplacesAnExistingFileAndReportsMissingOnes) {
  const std::string p = JoinPath(dir_, "f.txt");
  ASSERT_TRUE(WriteFileAtomic(p, "old", 0600));
  ASSERT_TRUE(WriteFileAtomic(p, "new", 0600));
  EXPECT_EQ(*ReadFile(p), "new");
  auto missing = ReadFile(JoinPath(dir_, "none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + JoinPath(dir_, "none") + ": no such file or directory");
  ASSERT_NE(missing.error().As<SysErrno>(), nullptr);
  EXPECT_EQ(missing.error().As<SysErrno>()->value, ENOENT);
  auto notDir = MkdirAll(JoinPath(p, "sub"), 0700);
  EXPECT_FALSE(notDir);
}

TEST(WindowsCryptoTest, HashesAndRandomBytes) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto sha1 = Sha1("abc");
  EXPECT_EQ(HexLower(sha1.data(), sha1.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  uint8_t a[32] = {};
  uint8_t b[32] = {};
  RandomBytes(a, sizeof a);
  RandomBytes(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

TEST(WindowsAccountTest, HomeTempAndUser) {
  EXPECT_FALSE(HomeDir().empty());
  EXPECT_TRUE(IsAbs(TempDir())) << TempDir();
  EXPECT_NE(TempDir().back(), '\\');
  // The domain-qualified account name.
  EXPECT_NE(CurrentUserName().find('\\'), std::string::npos) << CurrentUserName();
}

// A one-connection HTTP server on 127.0.0.1 that answers every request with `answer`
// (or never, when it is empty) and keeps what it received.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    // Wine does not end a recv blocked on another thread when the socket is closed; a
    // shutdown does.
    if (conn_ != INVALID_SOCKET) shutdown(conn_, SD_BOTH);
    closesocket(listener_);
    thread_.join();
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Received() const { return received_; }

 private:
  void Serve() {
    conn_ = accept(listener_, nullptr, nullptr);
    if (conn_ == INVALID_SOCKET) return;
    char buf[4096];
    while (received_.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) return;
      received_.append(buf, n);
    }
    if (answer_.empty()) {
      while (recv(conn_, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    send(conn_, answer_.data(), static_cast<int>(answer_.size()), 0);
    shutdown(conn_, SD_SEND);
  }
  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

TEST(WindowsHttpTest, RedirectsComeBackUnfollowedWithHeadersAndBody) {
  OneShotServer server(
      "HTTP/1.1 302 Found Elsewhere\r\nLocation: http://127.0.0.1:1/next\r\nX-Extra:  v \r\n"
      "Content-Length: 5\r\nConnection: close\r\n\r\nmoved");
  HttpClient client(5s);
  HttpRequest req;
  req.method = "POST";
  req.url = server.Url("/auth/session?x=1");
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  req.body = R"({"a":1})";
  auto resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->reason, "Found Elsewhere");
  EXPECT_EQ(resp->Header("location"), "http://127.0.0.1:1/next");
  EXPECT_EQ(resp->Header("X-Extra"), "v");
  EXPECT_EQ(resp->body, "moved");
  EXPECT_FALSE(resp->truncated);
  const std::string got = server.Received();
  EXPECT_TRUE(got.starts_with("POST /auth/session?x=1 HTTP/1.1\r\n")) << got;
  EXPECT_NE(got.find("Authorization: Bearer t\r\n"), std::string::npos) << got;
}

TEST(WindowsHttpTest, BodyIsCutAtTheCapAndOnlyThere) {
  struct Case {
    size_t cap;
    std::string body;
    bool truncated;
  };
  // SIZE_MAX is how a caller asks for no cap at all (the session list).
  for (const Case& c : {Case{4, "0123", true}, Case{10, "0123456789", false},
                        Case{std::numeric_limits<size_t>::max(), "0123456789", false}}) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789");
    HttpRequest req;
    req.url = server.Url("/");
    req.maxBodyBytes = c.cap;
    auto resp = HttpClient(5s).Do(Context::Background(), req);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, c.body) << c.cap;
    EXPECT_EQ(resp->truncated, c.truncated) << c.cap;
  }
}

// Under Wine 8 a WinHTTP call waiting for an answer that never comes ignores both the time
// limit and the closing of its handle; the caller must come back on time all the same.
TEST(WindowsHttpTest, TimeLimitAndCancellationEndAHangingRequest) {
  {
    OneShotServer server("");
    HttpRequest req;
    req.url = server.Url("/healthz");
    const auto start = std::chrono::steady_clock::now();
    auto resp = HttpClient(300ms).Do(Context::Background(), req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), "GET \"" + req.url + "\": no complete answer within 300ms (client time limit)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  {
    OneShotServer server("");
    HttpRequest req;
    req.url = server.Url("/healthz");
    const Context ctx = Context::Background().WithCancel();
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      ctx.Cancel();
    });
    auto resp = HttpClient(30s).Do(ctx, req);
    canceller.join();
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(kCanceled)) << resp.error().Text();
  }
}

}  // namespace
}  // namespace zu::base
