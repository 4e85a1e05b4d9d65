// The terminal client against the fake gateway, on a pseudo-terminal: raw mode and its
// restoration on every way out, key and screen bytes, window sizes, numbering and alerts.

#include "client/tty/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "alerts/messages.h"
#include "base/strings.h"
#include "tests/client/common/gateway_test.h"
#include "tests/client/common/output_tap.h"
#include "tests/client/common/pty_pair.h"
#include "ws/conn.h"

namespace zu::client {
namespace {

using namespace std::chrono_literals;
using testing::OutputTap;
using testing::PtyPair;

// Leaves the alternate screen, turns off bracketed paste and mouse reporting and shows the cursor.
// The tests compare it literally, so the order of the four sequences matters.
constexpr std::string_view kReset = "\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?25h";

// Fixed-size pipe ends, closed on destruction unless already closed.
struct Pipe {
  // -1 stands for an end that is closed or was never opened.
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of spawned children; a write end left open there would
    // keep the reader from seeing the end of the input.
    if (::pipe2(fds, O_CLOEXEC) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (r >= 0) ::close(r);
    // Forgetting the number keeps the destructor from closing it again, when it may already belong
    // to another file.
    r = -1;
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// Points the process's standard output elsewhere for a while: the size lookup falls back
// to it, and a test run from a terminal would otherwise measure that terminal.
class StdoutToDevNull {
 public:
  // The duplicate keeps the real output open while descriptor 1 points elsewhere; the destructor
  // puts it back. The switch holds for the whole process, not just this thread.
  StdoutToDevNull() : saved_(::dup(STDOUT_FILENO)) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~StdoutToDevNull() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Joins the keys of all given envelopes in order, so a test need not know how the client's reads
// cut them into messages.
std::string InputData(const std::vector<base::Json>& envs) {
  std::string out;
  for (const auto& e : envs) out += e["payload"]["data"].get<std::string>();
  return out;
}

// An array with static storage, because the fixture takes its address as a template argument.
constexpr char kTtyMode[] = "tty";

// Runs a real client against the suite's shared fake gateway. Settings made with gw->Config
// outlive a test, so whoever changes them has to set them back. Tests with several cases call
// SetUp() again in their loop: each case then has its own session, and its message counts start at
// zero.
class TtyClientTest : public testing::GatewayTest<kTtyMode> {
 protected:
  // `input` is where keys are read and `stdinFd` the terminal to control when keys come from
  // elsewhere; -1 means there is none.
  TtyOptions Options(int input, int output, int stdinFd) const {
    TtyOptions o;
    o.gatewayUrl = wsUrl;
    o.sessionId = sid;
    o.token = token;
    o.input = input;
    o.output = output;
    o.stdinFd = stdinFd;
    o.errOutput = -1;
    // Long enough for a few redials, short enough for a test that waits for the give-up.
    o.redialLimit = 1500ms;
    return o;
  }

  // A client and the thread inside its Run. The future comes from std::async, so its destructor
  // waits for Run to return: a test has to bring the client to an end before it leaves.
  struct Running {
    std::shared_ptr<TtyClient> client;
    std::future<base::Status> result;
    // Run's result within `timeout`; a failure when it is still running.
    bool Ended(std::chrono::milliseconds timeout = 5s) { return result.wait_for(timeout) == std::future_status::ready; }
  };

  static Running Start(TtyOptions o) {
    Running r{NewTtyClient(std::move(o)), {}};
    // The lambda holds its own reference, so the client lives as long as Run does. The explicit
    // async policy matters too: a deferred call would not start by itself, and Ended() would never
    // see it ready.
    r.result = std::async(std::launch::async, [c = r.client] { return c->Run(); });
    return r;
  }

  // Waits until the typed bytes have arrived as "pty_input", in order.
  std::string WaitInput(size_t bytes, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string got;
    while (std::chrono::steady_clock::now() < until) {
      got = InputData(gw->Received(sid, "pty_input"));
      // Returns everything that came, even beyond `bytes` or short of it at the time-out, so the
      // caller's comparison shows both duplicated and missing keys.
      if (got.size() >= bytes) break;
      std::this_thread::sleep_for(20ms);
    }
    return got;
  }
};

// Each case notes the terminal's modes, lets the client switch to raw, leaves in one particular
// way and then expects the same modes back, the right flags and nothing on the screen but `shown`
// and the reset sequence.
TEST_F(TtyClientTest, EveryWayOutGivesBackTheTerminalAsItWas) {
  struct Case {
    const char* name;
    bool pipedInput;  // keys from a pipe, the pty only as StdinFD (end of input needs a pipe)
    std::function<void(TtyClientTest&, const PtyPair&, Pipe&)> leave;
    bool detached;
    bool exited;
    const char* shown;  // printed before the reset sequence
  };
  const Case cases[] = {
      {"Ctrl+] after two letters, two more dropped", false,
       [](TtyClientTest&, const PtyPair& pty, Pipe&) {
         // The literal is split because "\x1dcd" would be read as a single escape. "ab" is sent;
         // "cd", typed after Ctrl+], must not be.
         pty.Type(
             "ab\x1d"
             "cd");
       },
       true, false, ""},
      {"end of input", true, [](TtyClientTest&, const PtyPair&, Pipe& keys) { keys.CloseWrite(); }, false, false, ""},
      {"status closed", false,
       [](TtyClientTest& t, const PtyPair&, Pipe&) {
         t.gw->Push(t.sid, "session_status", {{"status", "closed"}});
       },
       false, true, ""},
      {"status error with detail", false,
       [](TtyClientTest& t, const PtyPair&, Pipe&) {
         t.gw->Push(t.sid, "session_status", {{"status", "error"}, {"detail", "runtime crashed"}});
       },
       false, false, "\r\n[zu error] runtime crashed\r\n"},
      {"connection closed by the gateway", false,
       [](TtyClientTest& t, const PtyPair&, Pipe&) { t.gw->Drop(t.sid, true); }, false, false, ""},
      {"connection cut and never back", false,
       [](TtyClientTest& t, const PtyPair&, Pipe&) {
         // Set before the cut, so that no redial can slip in between. The refusals last until the
         // end of the loop body clears them, and the client gives up after the 1.5 s from Options.
         t.gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 503}, {"body", "restarting"}}}}});
         t.gw->Drop(t.sid, false);
       },
       false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case; the one GoogleTest set up before the test body is left
    // unused.
    SetUp();
    PtyPair pty(100, 40);
    ASSERT_TRUE(pty.Ok());
    Pipe keys;
    const termios before = pty.Modes();
    // Declared after the pty, so its reading thread is joined before the master is closed.
    OutputTap screen(pty.Master());
    Running run = Start(c.pipedInput ? Options(keys.r, pty.Slave(), pty.Slave())
                                     : Options(pty.Slave(), pty.Slave(), pty.Slave()));
    // The first pty_resize tells that the client is connected and has set up its terminal. Keys
    // typed earlier could still meet the terminal's line editing and echo.
    ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
    EXPECT_TRUE(testing::IsRaw(pty.Modes()));

    c.leave(*this, pty, keys);
    ASSERT_TRUE(run.Ended());
    // Run also succeeds when the session fails or the connection is lost; the flags below tell the
    // ways out apart.
    EXPECT_TRUE(run.result.get().has_value());
    EXPECT_TRUE(testing::SameModes(pty.Modes(), before));
    EXPECT_EQ(run.client->Detached(), c.detached);
    EXPECT_EQ(run.client->Exited(), c.exited);
    // The tap reads in its own thread, so the last bytes may still be on their way when Run has
    // returned.
    ASSERT_TRUE(screen.WaitFor(kReset));
    EXPECT_EQ(screen.Text(), std::string(c.shown) + std::string(kReset));
    if (c.detached) {
      EXPECT_EQ(InputData(gw->Received(sid, "pty_input")), "ab");
    }
    EXPECT_TRUE(gw->WaitConnected(sid, false));
    // The fake is shared by the whole suite: refusals left in place would shut out the next
    // client.
    gw->Config({{"ws_refusals", base::Json::array()}});
  }
}

// Takes the connection away in the middle of a session and checks both directions: output missed
// meanwhile arrives through the replay, keys typed meanwhile go out afterwards, and neither
// appears twice.
TEST_F(TtyClientTest, ConnectionLostComesBackWithReplayResizeAndOfflineKeysOnce) {
  struct Case {
    const char* name;
    bool closeFrame;
    int code;
  } cases[] = {
      {"cut without close frame", false, 0}, {"going away (1001)", true, 1001}, {"internal error", true, 1011}};
  // Close codes 1001 and 1011 are treated like a cut and lead to a redial, unlike the normal close
  // in ConnectionEndsForGood.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PtyPair pty(90, 30);
    OutputTap screen(pty.Master());
    Pipe err;
    TtyOptions o = Options(pty.Slave(), pty.Slave(), pty.Slave());
    o.errOutput = err.w;
    Running run = Start(o);
    ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
    ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", "one "}}));
    // Once this text is on the screen the client has taken in seq 1, the number it must name in
    // its replay request.
    ASSERT_TRUE(screen.WaitFor("one "));
    pty.Type("a");
    ASSERT_EQ(WaitInput(1), "a");

    // Keep the client out for a while so keys and output pile up on both sides.
    gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 503}, {"body", "restarting"}, {"times", 1}}}}});
    ASSERT_TRUE(gw->DropWithCode(sid, c.closeFrame, c.code));
    ASSERT_TRUE(gw->WaitConnected(sid, false));
    // The push reaches nobody, but the fake keeps the record as seq 2; that is how "two " can turn
    // up later through the replay.
    EXPECT_FALSE(gw->Push(sid, "pty_output", {{"data", "two "}}));
    // Keys typed before the client has seen the cut go onto the dead connection and are
    // lost (nothing acknowledges them); the status line says it has seen it.
    std::string errText;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         errText.find("正在重连") == std::string::npos && std::chrono::steady_clock::now() < until;) {
      pollfd p{err.r, POLLIN, 0};
      // The short poll lets the loop check its deadline even when nothing is written. The pieces
      // are collected because one read may end inside the message.
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(err.r, chunk, sizeof chunk);
      if (got > 0) errText.append(chunk, size_t(got));
    }
    ASSERT_NE(errText.find("正在重连"), std::string::npos);
    pty.Type("bc");
    std::this_thread::sleep_for(50ms);
    // Typed after a pause so that the keys come in separate reads: the client has to keep several
    // waiting pieces in order.
    pty.Type("d");

    ASSERT_TRUE(gw->WaitConnected(sid, true));
    // "a" went out before the cut and must not be sent again; "bcd" waited for the new connection.
    EXPECT_EQ(WaitInput(4), "abcd");
    auto replays = gw->WaitReceived(sid, "replay_request", 1);
    ASSERT_EQ(replays.size(), 1u);
    EXPECT_EQ(replays[0]["payload"]["last_seq"], 1) << "the seq of \"one \"";
    // The size goes out again on the new connection although the window has not changed.
    ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 2).size(), 2u);
    // Replay, resize and the waiting keys go out in that order on the new connection.
    std::vector<std::string> order;
    for (const auto& e : gw->Received(sid)) order.push_back(e["type"]);
    const std::vector<std::string> want = {"pty_resize", "pty_input", "replay_request", "pty_resize", "pty_input"};
    // Only the first five types are compared, since the waiting keys may fill more than one
    // pty_input. The min() keeps the range valid when fewer messages came, and the comparison then
    // fails.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + std::min(order.size(), want.size())), want);
    ASSERT_TRUE(screen.WaitFor("one two "));
    // A second replay of what the client already has shows nothing twice.
    ASSERT_TRUE(gw->PushRaw(
        sid, R"({"session_id":"x","seq":2,"timestamp":"t","type":"pty_output","payload":{"data":"two "}})"));
    ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", "three"}}));
    // "three" was sent after the repeated seq 2, so once it shows, the repeat has been dealt with
    // and the whole text can be compared.
    ASSERT_TRUE(screen.WaitFor("three"));
    EXPECT_EQ(screen.Text(), "one two three");
    EXPECT_EQ(run.client->LastSeq(), 3);

    pty.Type("\x1d");
    ASSERT_TRUE(run.Ended());
    EXPECT_TRUE(run.client->Detached());
    // A connection that was lost and regained leaves no trace here: the session ended by the
    // user's detach.
    EXPECT_EQ(run.client->ConnectionEnd(), LinkEnd::kNone);
    // With this end closed, the read below returns 0 instead of blocking when the client wrote
    // nothing more.
    err.CloseWrite();
    char buf[512];
    ssize_t n = ::read(err.r, buf, sizeof buf);
    // Compares all that was written over the whole run, so the notice must have come exactly once
    // and the return must have been silent.
    EXPECT_EQ(errText + std::string(buf, n > 0 ? size_t(n) : 0),
              "\r\n提示：与 vost-server 的连接已断开，正在重连…（Ctrl+] 离开，会话保留）\r\n");
  }
}

// Three losses without a way back. Run succeeds in each and neither flag is set, so
// ConnectionEnd() is the only thing that tells them apart.
TEST_F(TtyClientTest, ConnectionEndsForGood) {
  struct Case {
    const char* name;
    std::function<void(TtyClientTest&)> cut;
    LinkEnd end;
  } cases[] = {
      {"closed by the gateway with 1000", [](TtyClientTest& t) { t.gw->Drop(t.sid, true); }, LinkEnd::kClosedByGateway},
      {"down past the time limit",
       [](TtyClientTest& t) {
         // A 502 counts as the gateway being down: the client keeps dialling until redialLimit has
         // passed.
         t.gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 502}, {"body", "bad gateway"}}}}});
         t.gw->Drop(t.sid, false);
       },
       LinkEnd::kGaveUp},
      {"tokens refused on the way back",
       [](TtyClientTest& t) {
         // A 401 is an answer about the tokens, not an outage, and is reported as kRefused instead
         // of kGaveUp.
         t.gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 401}, {"body", "{}"}}}}});
         t.gw->Drop(t.sid, false);
       },
       LinkEnd::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PtyPair pty(80, 24);
    OutputTap screen(pty.Master());
    Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
    ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
    c.cut(*this);
    ASSERT_TRUE(run.Ended(8s));
    EXPECT_TRUE(run.result.get().has_value());
    EXPECT_FALSE(run.client->Detached());
    EXPECT_FALSE(run.client->Exited());
    EXPECT_EQ(run.client->ConnectionEnd(), c.end);
    gw->Config({{"ws_refusals", base::Json::array()}});
  }
}

TEST_F(TtyClientTest, CtrlRightBracketWhileReconnectingDetaches) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  TtyOptions o = Options(pty.Slave(), pty.Slave(), pty.Slave());
  // Far longer than the test waits, so an end within 2 s can only come from Ctrl+] and not from
  // giving up.
  o.redialLimit = 60s;
  Running run = Start(o);
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
  gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 503}, {"body", "restarting"}}}}});
  ASSERT_TRUE(gw->Drop(sid, false));
  // Time for the client to notice the cut and start redialling, so that "x" is typed offline.
  std::this_thread::sleep_for(700ms);
  pty.Type("x\x1d");
  ASSERT_TRUE(run.Ended(2s));
  EXPECT_TRUE(run.client->Detached());
  EXPECT_EQ(run.client->ConnectionEnd(), LinkEnd::kNone);
  gw->Config({{"ws_refusals", base::Json::array()}});
  EXPECT_TRUE(gw->Received(sid, "pty_input").empty()) << "keys typed offline die with the detach";
}

TEST_F(TtyClientTest, ReturningToASessionAsksForTheReplayFirst) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  TtyOptions o = Options(pty.Slave(), pty.Slave(), pty.Slave());
  o.replay = true;
  // Any number would do; it stands for what an earlier run had seen and has to come back unchanged
  // as last_seq.
  o.lastSeq = 41;
  Running run = Start(o);
  auto got = gw->WaitReceived(sid, "pty_resize", 1);
  ASSERT_EQ(got.size(), 1u);
  // The resize is sent after the replay request, so its arrival above means that both are already
  // recorded, oldest first.
  auto all = gw->Received(sid);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0]["type"], "replay_request");
  EXPECT_EQ(all[0]["payload"]["last_seq"], 41);
  EXPECT_EQ(all[1]["type"], "pty_resize");
  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());
}

TEST_F(TtyClientTest, CtrlRightBracketFirstInAReadSendsNothing) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
  pty.Type("x");
  // Waiting for "x" keeps it out of the read that brings Ctrl+], which is then the first byte of
  // its own read.
  ASSERT_EQ(WaitInput(1), "x");
  pty.Type("\x1dyz");
  ASSERT_TRUE(run.Ended());
  EXPECT_TRUE(run.client->Detached());
  // Counts messages rather than bytes, so a pty_input with empty data would be noticed too.
  EXPECT_EQ(gw->Received(sid, "pty_input").size(), 1u);
}

TEST_F(TtyClientTest, KeysReachTheGatewayUnchanged) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);

  struct Keys {
    std::string typed;
    std::string sent;
  };
  // Each group is typed on its own and must arrive before the next one is typed.
  const Keys keys[] = {
      {"ls -la\r", "ls -la\r"},                                  // Enter stays CR: no translation
      {"\x1b[A\x1b[1;5C\x1bOP", "\x1b[A\x1b[1;5C\x1bOP"},        // arrow, Ctrl+Right, F1
      {"\x03\x04\x1a\x7f\t", "\x03\x04\x1a\x7f\t"},              // Ctrl+C, Ctrl+D, Ctrl+Z, Backspace, Tab
      {"caf\xC3\xA9 \xE4\xBD\xA0", "caf\xC3\xA9 \xE4\xBD\xA0"},  // UTF-8 as it is
      {"a\xFF\xFE"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},  // not UTF-8: U+FFFD each
  };
  // WaitInput returns all keys of the session so far, so the expected text grows with every group.
  std::string want;
  for (const Keys& k : keys) {
    pty.Type(k.typed);
    // Counted by what is sent, not typed: the four bytes of the invalid group become eight, since
    // each bad byte turns into the three bytes of U+FFFD.
    want += k.sent;
    EXPECT_EQ(WaitInput(want.size()), want) << base::Quote(k.typed);
  }

  // A character cut in two by the reads still arrives whole.
  pty.Type("\xE2\x9C");
  // Lets the client read the first two bytes alone. It has to hold them back until the third
  // arrives, or they would go out as replacement characters.
  std::this_thread::sleep_for(100ms);
  pty.Type("\x93!");
  want += "\xE2\x9C\x93!";
  EXPECT_EQ(WaitInput(want.size()), want);

  // A paste longer than one read arrives complete and in order.
  std::string paste;
  for (int i = 0; i < 1500; ++i) paste += "\xE4\xBD\xA0";  // 4500 bytes, reads cut inside characters
  pty.Type(paste);
  want += paste;
  EXPECT_EQ(WaitInput(want.size()), want);

  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());
}

TEST_F(TtyClientTest, OutputIsWrittenByteForByte) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);

  std::string big;
  // Numbered lines make every stretch of the text different, so a lost, repeated or swapped piece
  // cannot go unnoticed.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + " \xE2\x9C\x93\r\n";
  // The bare LF also depends on raw mode: with output processing on, the terminal would turn it
  // into CR LF.
  const std::string chunks[] = {
      "\x1b[?1049h\x1b[2J\x1b[H",  // alternate screen, clear, home
      "bare LF\nstays a LF\n",     // no CR added on the way out
      "\xE4\xBD\xA0\xE5\xA5\xBD",  // UTF-8
      "\x1b[31mred\x1b[0m\r\n",   big,
  };
  std::string want;
  for (const std::string& c : chunks) {
    ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", c}}));
    want += c;
  }
  ASSERT_TRUE(screen.WaitForSize(want.size(), 10s));
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not both texts of over
  // 300000 bytes.
  EXPECT_TRUE(screen.Text() == want) << "screen differs from what the gateway sent";

  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());
}

TEST_F(TtyClientTest, WindowChangesAreFollowedOnlyWhenTheSizeChanged) {
  PtyPair pty(100, 40);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  auto first = gw->WaitReceived(sid, "pty_resize", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["payload"], base::Json({{"cols", 100}, {"rows", 40}}));

  auto t0 = std::chrono::steady_clock::now();
  pty.Resize(120, 50);
  // The count covers the whole session: the first size and this one.
  auto resizes = gw->WaitReceived(sid, "pty_resize", 2);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(resizes.size(), 2u);
  EXPECT_EQ(resizes[1]["payload"], base::Json({{"cols", 120}, {"rows", 50}}));
  // Polled every 250 ms; the slack is for a loaded machine.
  EXPECT_LT(took, 1000ms);

  // Nothing changes: nothing is sent. Changed and changed back within one period: nothing either.
  std::this_thread::sleep_for(600ms);
  pty.Resize(60, 20);
  pty.Resize(120, 50);
  // Longer than two polling periods, so the client has looked again and found the size it sent
  // last.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(gw->Received(sid, "pty_resize").size(), 2u);

  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());
}

TEST_F(TtyClientTest, PipedInputSendsOneDefaultSizeAndRunsWithoutRawMode) {
  // Declared first and so destroyed last, after Run's thread has ended; the size lookup cannot
  // meet the real output in between.
  StdoutToDevNull quiet;
  Pipe keys, screen;
  OutputTap tap(screen.r);
  Running run = Start(Options(keys.r, screen.w, -1));
  auto resizes = gw->WaitReceived(sid, "pty_resize", 1);
  ASSERT_EQ(resizes.size(), 1u);
  // Neither a terminal nor standard output gives a size here, so the default of 80 by 24 is sent.
  EXPECT_EQ(resizes[0]["payload"], base::Json({{"cols", 80}, {"rows", 24}}));
  ASSERT_EQ(::write(keys.w, "echo hi\n", 8), 8);
  EXPECT_EQ(WaitInput(8), "echo hi\n");
  // Two polling periods go by in which a client following a window could have sent a second size.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(gw->Received(sid, "pty_resize").size(), 1u);
  // Closing the only write end is the end of input for the client, which ends Run without counting
  // as a detach.
  keys.CloseWrite();
  ASSERT_TRUE(run.Ended());
  EXPECT_TRUE(run.result.get().has_value());
  EXPECT_FALSE(run.client->Detached());
  // No raw mode was taken, so there is nothing to reset.
  EXPECT_EQ(tap.Text(), "");
}

TEST_F(TtyClientTest, FixedSizeIsUsedWhenBothArePositive) {
  struct Case {
    int cols, rows;
    int wantCols, wantRows;
  };
  // The size is taken as a pair or not at all: 100x0 gives the pty's 90x20, not 100x20.
  const Case cases[] = {{100, 30, 100, 30}, {100, 0, 90, 20}, {0, 30, 90, 20}, {-1, -1, 90, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    SetUp();
    PtyPair pty(90, 20);
    OutputTap screen(pty.Master());
    TtyOptions o = Options(pty.Slave(), pty.Slave(), pty.Slave());
    o.cols = c.cols;
    o.rows = c.rows;
    Running run = Start(o);
    auto resizes = gw->WaitReceived(sid, "pty_resize", 1);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0]["payload"], base::Json({{"cols", c.wantCols}, {"rows", c.wantRows}}));
    pty.Type("\x1d");
    ASSERT_TRUE(run.Ended());
  }
}

// Run, the input pump and the resize watcher all send, yet they must draw from one counter. Each
// message is awaited before the next is caused, which fixes the order: size, "a", size, "b" as 1
// to 4.
TEST_F(TtyClientTest, SequenceNumbersCountAcrossAllSenders) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);  // Run's own
  pty.Type("a");
  ASSERT_EQ(WaitInput(1), "a");  // the input pump
  pty.Resize(81, 24);
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 2).size(), 2u);  // the resize watcher
  pty.Type("b");
  ASSERT_EQ(WaitInput(2), "ab");
  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());

  std::vector<int64_t> seqs;
  for (const auto& e : gw->Received(sid)) {
    seqs.push_back(e["seq"].get<int64_t>());
    EXPECT_EQ(e["session_id"], sid);
  }
  EXPECT_EQ(seqs, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(TtyClientTest, LastAccountAlertIsShownOnceAfterTheClose) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);

  base::Json quota = {{"resets_at", "2025-01-01 08:00"}};
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "running"}, {"code", "ACCOUNT_SUSPENDED"}}));
  // An unknown code is neither shown nor allowed to disturb the alert already kept.
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "running"}, {"code", "NO_SUCH_CODE"}}));
  // Replaces the suspended alert from above: only the latest known one is shown at the end.
  ASSERT_TRUE(
      gw->Push(sid, "session_status", {{"status", "idle"}, {"code", "ACCOUNT_QUOTA_LIMITED"}, {"params", quota}}));
  ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", "still running"}}));
  // Sent after the three statuses, so they have been handled by the time this text shows.
  ASSERT_TRUE(screen.WaitFor("still running"));
  EXPECT_EQ(screen.Text(), "still running");  // kept for the end, not shown yet

  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "closed"}}));
  ASSERT_TRUE(run.Ended());
  ASSERT_TRUE(screen.WaitFor(kReset));
  const std::string alert = alerts::Message("ACCOUNT_QUOTA_LIMITED", quota);
  // An empty message would make the comparison below say nothing about the alert's text.
  ASSERT_FALSE(alert.empty());
  // The alert stands on a line of its own after the session's output and before the reset
  // sequence.
  EXPECT_EQ(screen.Text(), "still running\r\n⚠ " + alert + "\r\n" + std::string(kReset));
}

TEST_F(TtyClientTest, StatusesThatDoNotEndTheSessionAndJunkAreIgnored) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  Running run = Start(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);

  // The same status with a detail ends the session, as in EveryWayOutGivesBackTheTerminalAsItWas.
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "error"}}));  // no detail: goes on
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "running"}, {"detail", "x"}}));
  ASSERT_TRUE(gw->PushRaw(sid, "not json"));
  // The payload is well formed; the negative seq alone is the reason to drop it.
  ASSERT_TRUE(gw->PushRaw(sid, R"({"session_id":"s","seq":-1,"type":"pty_output","payload":{"data":"neg"}})"));
  ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", 42}}));  // payload that does not decode
  ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", ""}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", "not for a terminal"}}));
  ASSERT_TRUE(gw->Push(sid, "pty_output", {{"data", "alive"}}));
  // Messages are handled in order, so once "alive" shows, all the junk before it has been passed
  // over.
  ASSERT_TRUE(screen.WaitFor("alive"));
  EXPECT_EQ(screen.Text(), "alive");
  // A zero time-out only asks whether Run has returned, without waiting.
  EXPECT_FALSE(run.Ended(0ms));

  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());
}

TEST_F(TtyClientTest, ConnectsAsClientInTtyModeWithTheTrimmedToken) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  TtyOptions o = Options(pty.Slave(), pty.Slave(), pty.Slave());
  o.token = "  " + token + "\n";
  Running run = Start(o);
  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
  pty.Type("\x1d");
  ASSERT_TRUE(run.Ended());

  std::vector<base::Json> connects;
  for (const auto& e : gw->Events()) {
    // The fake reports the connects of every session in the suite, so those of other tests are
    // filtered out.
    if (e["event"] == "connect" && e["session_id"] == sid) connects.push_back(e);
  }
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["query"], base::Json({{"mode", "tty"}, {"role", "client"}, {"session_id", sid}}));
  // The blanks and the line feed around the token must be gone, as in a token read from a file.
  EXPECT_EQ(connects[0]["headers"]["Authorization"], "Bearer " + token);
}

TEST_F(TtyClientTest, RefusedConnectionIsReturnedAndTheTerminalUntouched) {
  gw->Config({{"tty_disabled", true}});
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  const termios before = pty.Modes();
  auto client = NewTtyClient(Options(pty.Slave(), pty.Slave(), pty.Slave()));
  // Called without a thread, since a refused first connection makes Run return instead of
  // redialling.
  auto st = client->Run();
  // Set back before the first assertion: an ASSERT that fails returns at once and would leave
  // later tests with TTY mode disabled.
  gw->Config({{"tty_disabled", false}});
  ASSERT_FALSE(st.has_value());
  // The error keeps its type, so a caller can read the gateway's status and body from it.
  const ws::HandshakeError* refusal = st.error().As<ws::HandshakeError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->statusCode, 403);
  EXPECT_NE(refusal->body.find("TTY_DISABLED"), std::string::npos);
  EXPECT_FALSE(client->Detached());
  EXPECT_TRUE(testing::SameModes(pty.Modes(), before));
  // That nothing is written cannot be waited for, so stray output gets a moment to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(screen.Text(), "");
}

// Waits for the child `pid` to end; its wait status, or -1 when it is still running.
int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. A match also reaps the child, so its
    // pid must not be waited for again.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

// Starts the probe on `pty` as its standard input and output; its pid, or -1.
pid_t SpawnProbe(const PtyPair& pty, const std::string& wsUrl, const std::string& sid, const std::string& token) {
  const std::string probe = std::string(ZU_BINARY_DIR) + "/tests/client/tty/client_tty_probe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input and output go to the pty; error output stays that of the test.
  posix_spawn_file_actions_adddup2(&actions, pty.Slave(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pty.Slave(), STDOUT_FILENO);
  std::vector<std::string> args = {probe, wsUrl, sid, token};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must therefore stay unchanged until the
  // spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number, and `pid` may then be unset, so it is put back to -1.
  if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Needs a real process, because the signal is meant to end it. The test holds the slave open
// itself and can still read the modes after the child has gone.
TEST_F(TtyClientTest, TerminationSignalsGiveBackTheTerminalBeforeTheProcessEnds) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    SetUp();
    PtyPair pty(80, 24);
    OutputTap screen(pty.Master());
    const termios before = pty.Modes();
    pid_t pid = SpawnProbe(pty, wsUrl, sid, token);
    ASSERT_GT(pid, 0);

    ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
    EXPECT_TRUE(testing::IsRaw(pty.Modes()));
    ::kill(pid, sig);
    int status = WaitChild(pid, 5s);
    // A child that hangs is killed and reaped, so it does not outlive the test.
    if (status == -1) {
      ::kill(pid, SIGKILL);
      WaitChild(pid, 5s);
      FAIL() << "the client did not end";
    }
    // The client has to die of the signal itself rather than exit with a code, so that its parent
    // sees the true cause.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_TRUE(testing::SameModes(pty.Modes(), before));
    EXPECT_TRUE(screen.WaitFor(kReset));
  }
}

TEST_F(TtyClientTest, AnIgnoredHangupStaysIgnored) {
  PtyPair pty(80, 24);
  OutputTap screen(pty.Master());
  // Started the way nohup starts a program: SIGHUP ignored, which the child inherits.
  struct sigaction ignore {
  }, saved{};
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &saved);
  pid_t pid = SpawnProbe(pty, wsUrl, sid, token);
  ::sigaction(SIGHUP, &saved, nullptr);
  ASSERT_GT(pid, 0);

  ASSERT_EQ(gw->WaitReceived(sid, "pty_resize", 1).size(), 1u);
  ::kill(pid, SIGHUP);
  // Here -1 is the wanted answer: the child is still running 300 ms after the signal.
  EXPECT_EQ(WaitChild(pid, 300ms), -1) << "the client ended on an ignored SIGHUP";
  pty.Type("\x1d");
  int status = WaitChild(pid, 5s);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    WaitChild(pid, 5s);
  }
  // 3 is the probe's code for a detach, so after the ignored hangup the client still took keys and
  // ended in the usual way.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "wait status " << status;
}

TEST_F(TtyClientTest, BadUrlIsReturned) {
  TtyOptions o = Options(0, 1, -1);
  // The bracket of the IPv6 address is never closed, so this cannot be parsed as a URL.
  o.gatewayUrl = "ws://[::1";
  auto st = NewTtyClient(o)->Run();
  EXPECT_FALSE(st.has_value());
}

}  // namespace
}  // namespace zu::client
