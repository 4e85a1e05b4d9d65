// The line chat client against the fake gateway: banner and prompts, what each input line
// sends, the permission dialogue, and how the gateway's messages are printed.

#include "client/chat/chat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "alerts/messages.h"
#include "base/scope_guard.h"
#include "base/strings.h"
#include "tests/client/common/gateway_test.h"
#include "tests/client/common/output_tap.h"

namespace zu::client {
namespace {

using namespace std::chrono_literals;
using testing::OutputTap;

// One running chat: the test types lines into its input pipe and reads its output pipe.
class Chat {
 public:
  Chat(ChatOptions o) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The chat gets in[0] and out[1], the test works with the other two ends. All four numbers are
    // kept because the destructor closes them.
    keys_ = in[1];
    screenRead_ = out[0];
    screenWrite_ = out[1];
    o.input = in[0];
    o.output = out[1];
    input_ = in[0];
    tap_ = std::make_unique<OutputTap>(screenRead_);
    client_ = NewChatClient(std::move(o));
    // The task holds its own reference to the client, so the client outlives Run. The future is
    // shared because a plain one allows a single get(), while Result() may be called more than
    // once and the destructor still waits afterwards.
    result_ = std::async(std::launch::async, [c = client_] { return c->Run(); }).share();
  }
  // The order matters. Ending the input makes Run return, without which the wait could hang; the
  // tap goes before the descriptor it reads is closed, and the client's ends are closed only once
  // Run is over.
  ~Chat() {
    EndInput();
    result_.wait();
    tap_.reset();
    ::close(input_);
    ::close(screenRead_);
    ::close(screenWrite_);
  }

  void Type(const std::string& text) { ASSERT_EQ(::write(keys_, text.data(), text.size()), ssize_t(text.size())); }
  // The -1 mark makes a second call harmless: a test may end the input itself and the destructor
  // then calls this again.
  void EndInput() {
    if (keys_ >= 0) ::close(keys_);
    keys_ = -1;
  }
  // A timeout of 0ms only asks whether Run has returned by now, without waiting.
  bool Ended(std::chrono::milliseconds timeout = 5s) { return result_.wait_for(timeout) == std::future_status::ready; }
  // Blocks until Run returns, so tests check Ended() first to fail on a hang rather than get
  // stuck.
  base::Status Result() { return result_.get(); }
  OutputTap& Screen() { return *tap_; }

 private:
  int keys_ = -1, input_ = -1, screenRead_ = -1, screenWrite_ = -1;
  std::unique_ptr<OutputTap> tap_;
  std::shared_ptr<ChatClient> client_;
  std::shared_future<base::Status> result_;
};

// A string literal cannot be a template argument, so the mode is a named array with static
// storage.
constexpr char kChatMode[] = "chat";

class ChatClientTest : public testing::GatewayTest<kChatMode> {
 protected:
  // The base set-up runs before its address, session id and token are copied into the options. A
  // test that needs other options changes opts_ before StartChat, because each Chat takes its own
  // copy.
  void SetUp() override {
    GatewayTest::SetUp();
    opts_.gatewayUrl = wsUrl;
    opts_.sessionId = sid;
    opts_.token = token;
    opts_.errOutput = -1;
    opts_.redialLimit = 1500ms;
  }

  // The text includes the first "> ", so a comparison of the whole screen counts one prompt before
  // any input.
  std::string Banner() const { return "Connected to Claude (session=" + sid + "). Commands: /cancel, /exit\n> "; }

  // Starts a chat and waits for its banner.
  std::unique_ptr<Chat> StartChat() {
    auto chat = std::make_unique<Chat>(opts_);
    // These are EXPECT because a fatal assertion cannot be used in a function that returns a
    // value. The gateway is waited for as well, so that a test can push messages right after this
    // returns.
    EXPECT_TRUE(chat->Screen().WaitFor(Banner()));
    EXPECT_TRUE(gw->WaitConnected(sid));
    return chat;
  }

  // The "permission_response" payloads the client sent, once there are `count`.
  std::vector<base::Json> Responses(size_t count) {
    std::vector<base::Json> out;
    // The list covers the session so far, not just new answers. A caller that expects its nth
    // answer therefore asks for n and looks at the last one.
    for (const auto& e : gw->WaitReceived(sid, "permission_response", count)) out.push_back(e["payload"]);
    return out;
  }

  static base::Json Request(const std::string& call, const std::string& tool, const base::Json& input) {
    base::Json p = {{"call_id", call}, {"tool", tool}, {"description", "d"}};
    // A null input leaves the member out altogether, whereas an empty object is sent as {}.
    if (!input.is_null()) p["input"] = input;
    return p;
  }
  static std::string PromptFor(const std::string& tool, const std::string& input) {
    return "\n[Permission: " + tool + "] " + input + "\nAllow? [y] allow / [n] deny / [a] always: ";
  }

  ChatOptions opts_;
};

TEST_F(ChatClientTest, BannerThenPromptsOnIdleAndLinesSentAsPrompts) {
  auto chat = StartChat();
  EXPECT_EQ(chat->Screen().Text(), Banner());
  EXPECT_EQ(gw->Events().back()["query"], base::Json({{"mode", "chat"}, {"role", "client"}, {"session_id", sid}}));

  // The spaces at both ends and the CR are stripped before sending. The next two lines show that a
  // command must match exactly: another case or extra words make it an ordinary prompt.
  chat->Type("  explain this repo \r\n");
  chat->Type("/EXIT\n");
  chat->Type("/exit now\n");
  auto prompts = gw->WaitReceived(sid, "user_prompt", 3);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0]["payload"], base::Json({{"text", "explain this repo"}}));
  EXPECT_EQ(prompts[1]["payload"], base::Json({{"text", "/EXIT"}}));
  EXPECT_EQ(prompts[2]["payload"], base::Json({{"text", "/exit now"}}));
  // Each message sent takes the next number, starting at 1, so the third prompt has 3.
  EXPECT_EQ(prompts[0]["seq"], 1);
  EXPECT_EQ(prompts[2]["seq"], 3);
  EXPECT_FALSE(chat->Ended(0ms));
  EXPECT_EQ(chat->Screen().Text(), Banner());  // nothing printed until the turn ends

  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "running"}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", "Hello"}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", ""}, {"done", true}}));
  // An empty thinking delta must leave no trace: if it switched dimming on, extra escapes would
  // show up in the exact comparison below.
  ASSERT_TRUE(gw->Push(sid, "thinking_delta", {{"delta", ""}}));
  ASSERT_TRUE(gw->Push(sid, "thinking_delta", {{"delta", "hmm"}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", " world\n"}}));
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "idle"}}));
  // Only "hmm" is wrapped in the dim and reset escapes. The blank line comes from the answer's own
  // LF followed by the "\n> " that idle prints.
  const std::string turn = "Hello\x1b[2mhmm\x1b[0m world\n\n> ";
  ASSERT_TRUE(chat->Screen().WaitFor(turn));
  EXPECT_EQ(chat->Screen().Text(), Banner() + turn);

  // An empty line sends nothing and just brings a new prompt; the final count of three user
  // prompts confirms it.
  chat->Type("\n");
  ASSERT_TRUE(chat->Screen().WaitFor(turn + "> "));
  chat->Type("/quit\n");
  ASSERT_TRUE(chat->Ended());
  EXPECT_TRUE(chat->Result().has_value());
  // Run may have returned before the tap has read the last bytes from the pipe, so the screen is
  // waited for before it is compared.
  ASSERT_TRUE(chat->Screen().WaitFor("Goodbye.\n"));
  EXPECT_EQ(chat->Screen().Text(), Banner() + turn + "> Goodbye.\n");
  EXPECT_EQ(gw->Received(sid, "user_prompt").size(), 3u);
}

// With NO_COLOR or without a terminal the thinking is printed like the answer.
TEST_F(ChatClientTest, ThinkingWithoutEscapesWhenNotDimmed) {
  opts_.dimThinking = false;
  auto chat = StartChat();
  ASSERT_TRUE(gw->Push(sid, "thinking_delta", {{"delta", "hmm"}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", " ok\n"}}));
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "idle"}}));
  ASSERT_TRUE(chat->Screen().WaitFor("hmm ok\n\n> "));
  EXPECT_EQ(chat->Screen().Text(), Banner() + "hmm ok\n\n> ");
}

// On a terminal the agent's text cannot write the clipboard, retitle the window or clear the
// screen; its colours and zu's own dimming stay.
TEST_F(ChatClientTest, OnATerminalTheGatewaysControlSequencesAreDropped) {
  opts_.terminalOutput = true;
  auto chat = StartChat();
  ASSERT_TRUE(gw->Push(sid, "thinking_delta", {{"delta", "th\x1b]0;title\x07ink"}}));
  // The clipboard sequence starts in this delta and ends with the \x07 in the next. The filter
  // must remember across messages that it is inside a sequence, or the rest would be printed as
  // text. Of the second delta only "!\n" remains.
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", " \x1b[32mok\x1b[0m\x1b]52;c;"}}));
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", "ZXZpbA==\x07\x1b[2J!\n"}}));
  ASSERT_TRUE(gw->Push(sid, "session_status", {{"status", "idle"}}));
  ASSERT_TRUE(chat->Screen().WaitFor("!\n\n> "));
  EXPECT_EQ(chat->Screen().Text(), Banner() + "\x1b[2mthink\x1b[0m \x1b[32mok\x1b[0m!\n\n> ");
}

TEST_F(ChatClientTest, CancelSendsTheReasonAndPromptsAgain) {
  auto chat = StartChat();
  chat->Type("/cancel\n");
  auto cancels = gw->WaitReceived(sid, "cancel", 1);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["payload"], base::Json({{"reason", "user /cancel"}}));
  // The banner is part of the text waited for, so its own "> " cannot pass for the new prompt.
  EXPECT_TRUE(chat->Screen().WaitFor(Banner() + "\n> "));
}

TEST_F(ChatClientTest, PermissionAnswers) {
  struct Case {
    std::string line;
    const char* decision;
  };
  // Answers are trimmed and their case is ignored. Whatever is not a known form of consent denies,
  // the empty line included, and so do near misses of a command such as "/EXIT".
  const Case cases[] = {
      {"y", "allow"}, {"yes", "allow"}, {"YES", "allow"}, {" Y \r", "allow"}, {"", "deny"},
      {"n", "deny"},  {"no", "deny"},   {"sure", "deny"}, {"/EXIT", "deny"},  {"/exit now", "deny"},
  };
  auto chat = StartChat();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("answer " + base::Quote(c.line));
    const std::string call = "call-" + std::to_string(++n);
    // The prompt reads the same in each round, so the search starts at the current end of the
    // screen. Otherwise an older prompt would match and the line could be typed before the new
    // request arrives, going out as a user prompt.
    size_t mark = chat->Screen().Size();
    ASSERT_TRUE(gw->Push(sid, "permission_request", Request(call, "Write", {{"path", "a.txt"}})));
    ASSERT_TRUE(chat->Screen().WaitFor(PromptFor("Write", R"({"path":"a.txt"})"), 5s, mark));
    chat->Type(c.line + "\n");
    auto got = Responses(n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back(), base::Json({{"call_id", call}, {"decision", c.decision}}));
  }
  // Lines that only look like commands were answers: the chat goes on, nothing else was sent.
  EXPECT_FALSE(chat->Ended(100ms));
  EXPECT_EQ(chat->Screen().Text().find("Goodbye"), std::string::npos);
  EXPECT_TRUE(gw->Received(sid, "user_prompt").empty());
}

// The chat's commands are not swallowed by a waiting permission: it is denied, then the
// command does what it always does.
TEST_F(ChatClientTest, CommandsWhilePermissionWaits) {
  auto chat = StartChat();
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c1", "Bash", {{"command", "rm -rf x"}})));
  ASSERT_TRUE(chat->Screen().WaitFor(PromptFor("Bash", R"({"command":"rm -rf x"})")));
  size_t mark = chat->Screen().Size();
  chat->Type("/cancel\n");
  auto cancels = gw->WaitReceived(sid, "cancel", 1);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(Responses(1).back(), base::Json({{"call_id", "c1"}, {"decision", "deny"}}));
  // Both messages are numbered from the same sequence, so the smaller number proves which was sent
  // first.
  EXPECT_LT(gw->Received(sid, "permission_response")[0]["seq"], cancels[0]["seq"]) << "denied before the cancel";
  ASSERT_TRUE(chat->Screen().WaitFor("\n> ", 5s, mark));
  EXPECT_FALSE(chat->Ended(100ms));
  chat->Type("/exit\n");
  ASSERT_TRUE(chat->Ended());

  for (const char* leave : {"/exit", "/quit"}) {
    SCOPED_TRACE(leave);
    auto again = StartChat();
    ASSERT_TRUE(gw->Push(sid, "permission_request", Request(leave, "Write", {{"path", "a"}})));
    ASSERT_TRUE(again->Screen().WaitFor(PromptFor("Write", R"({"path":"a"})")));
    again->Type(std::string(leave) + "\n");
    ASSERT_TRUE(again->Ended());
    EXPECT_TRUE(again->Result().has_value());
    EXPECT_TRUE(gw->Received(sid, "user_prompt").empty());
    EXPECT_TRUE(again->Screen().WaitFor("Goodbye.\n"));
    bool denied = false;
    // The chats in this test share one session, so its record may hold earlier denials too. The
    // command doubles as the call id, which lets each round look for its own answer.
    for (const auto& r : gw->Received(sid, "permission_response")) {
      denied = denied || r["payload"] == base::Json({{"call_id", leave}, {"decision", "deny"}});
    }
    EXPECT_TRUE(denied);
  }
}

TEST_F(ChatClientTest, AlwaysAllowsThatToolFromThenOnWithoutAsking) {
  auto chat = StartChat();
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c1", "Bash", {{"command", "ls"}})));
  ASSERT_TRUE(chat->Screen().WaitFor(PromptFor("Bash", R"({"command":"ls"})")));
  chat->Type("A\n");
  EXPECT_EQ(Responses(1).back(), base::Json({{"call_id", "c1"}, {"decision", "allow"}}));

  size_t mark = chat->Screen().Size();
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c2", "Bash", {{"command", "rm x"}})));
  EXPECT_EQ(Responses(2).back(), base::Json({{"call_id", "c2"}, {"decision", "allow"}}));
  // The size is compared after the answer has arrived, so a prompt printed before answering would
  // be likely to show.
  EXPECT_EQ(chat->Screen().Size(), mark);  // answered without a prompt

  // The permission given for Bash does not cover Read, which asks again. A request without input
  // shows "null" in the prompt.
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c3", "Read", base::Json())));
  ASSERT_TRUE(chat->Screen().WaitFor(PromptFor("Read", "null"), 5s, mark));
  chat->Type("always\n");
  EXPECT_EQ(Responses(3).back(), base::Json({{"call_id", "c3"}, {"decision", "allow"}}));
  // The input differs from that of c3, yet no question is asked: what is remembered is the tool,
  // not the call.
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c4", "Read", base::Json::object())));
  EXPECT_EQ(Responses(4).back(), base::Json({{"call_id", "c4"}, {"decision", "allow"}}));

  // The next line is a prompt again, not an answer.
  chat->Type("next\n");
  EXPECT_EQ(gw->WaitReceived(sid, "user_prompt", 1).size(), 1u);
}

TEST_F(ChatClientTest, PermissionInputIsSortedCompactJsonWithHtmlEscaped) {
  auto chat = StartChat();
  base::Json input = {{"z", 1}, {"command", "a<b && c>d"}, {"nested", {{"y", true}, {"b", {1, 2}}}}};
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c1", "Bash", input)));
  EXPECT_TRUE(chat->Screen().WaitFor(
      PromptFor("Bash", R"({"command":"a\u003cb \u0026\u0026 c\u003ed","nested":{"b":[1,2],"y":true},"z":1})")));

  // A newer request replaces the waiting one; the next line answers the newer one.
  ASSERT_TRUE(gw->Push(sid, "permission_request", Request("c2", "Edit", {{"path", "p"}})));
  ASSERT_TRUE(chat->Screen().WaitFor(PromptFor("Edit", R"({"path":"p"})")));
  chat->Type("y\n");
  auto got = Responses(1);
  // Exactly one answer, for c2: the replaced request c1 gets none, not even a denial.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], base::Json({{"call_id", "c2"}, {"decision", "allow"}}));
}

TEST_F(ChatClientTest, StatusMessages) {
  const base::Json quota = {{"resets_at", "2025-01-01 08:00"}};
  // The expected sentences come from the same function with the same parameters, so a change of
  // wording does not break this test.
  const std::string suspended = alerts::Message("ACCOUNT_SUSPENDED", base::Json());
  const std::string quotaText = alerts::Message("ACCOUNT_QUOTA_LIMITED", quota);
  struct Case {
    const char* name;
    base::Json status;
    std::string printed;
  };
  // A code takes precedence over the detail: with an unknown code nothing is printed, even for an
  // error that has a detail. With idle, the alert comes first and the prompt after it.
  const Case cases[] = {
      {"error with detail, no code",
       {{"status", "error"}, {"detail", "runtime gone"}},
       "\n[vost-server] runtime gone\n"},
      {"error without detail", {{"status", "error"}}, ""},
      {"code with a sentence", {{"status", "running"}, {"code", "ACCOUNT_SUSPENDED"}}, "\n⚠ " + suspended + "\n"},
      {"code without a sentence, error detail not shown",
       {{"status", "error"}, {"code", "NO_SUCH_CODE"}, {"detail", "x"}},
       ""},
      {"idle with a code",
       {{"status", "idle"}, {"code", "ACCOUNT_QUOTA_LIMITED"}, {"params", quota}},
       "\n⚠ " + quotaText + "\n\n> "},
      {"closed does not end the chat", {{"status", "closed"}}, ""},
      {"waiting_permission", {{"status", "waiting_permission"}}, ""},
  };
  auto chat = StartChat();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = chat->Screen().Size();
    ASSERT_TRUE(gw->Push(sid, "session_status", c.status));
    // A marker delta behind each status shows that everything before it was printed.
    const std::string marker = "<" + std::to_string(++n) + ">";
    ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", marker}}));
    ASSERT_TRUE(chat->Screen().WaitFor(marker, 5s, mark));
    // Comparing everything from the mark on also catches stray output in the cases that should
    // print nothing, where there is no text to wait for.
    EXPECT_EQ(chat->Screen().Text().substr(mark), c.printed + marker);
  }
  EXPECT_FALSE(chat->Ended(0ms));
}

TEST_F(ChatClientTest, EndOfInputClosesWithChatExit) {
  auto chat = StartChat();
  chat->Type("last line without LF");
  chat->EndInput();
  ASSERT_TRUE(chat->Ended());
  EXPECT_TRUE(chat->Result().has_value());
  auto prompts = gw->WaitReceived(sid, "user_prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["payload"]["text"], "last line without LF");
  // The disconnect must be recorded before the last event is read, or that event could still be an
  // earlier one.
  ASSERT_TRUE(gw->WaitConnected(sid, false));
  const base::Json last = gw->Events().back();
  EXPECT_EQ(last["event"], "disconnect");
  // 1000 is the WebSocket code for a normal closure. The default in the next check turns a missing
  // reason into a failed comparison instead of an exception.
  EXPECT_EQ(last["close_code"], 1000);
  EXPECT_EQ(last.value("close_reason", ""), "chat exit");
}

TEST_F(ChatClientTest, LineTooLongEndsWithAnErrorAndCloses) {
  auto chat = StartChat();
  // No LF is ever sent, so the client has to give up on length alone. On Linux a pipe holds 65536
  // bytes by default, so this write finishes only once the client has read some of it.
  chat->Type(std::string(70000, 'x'));
  ASSERT_TRUE(chat->Ended());
  EXPECT_FALSE(chat->Result().has_value());
  EXPECT_TRUE(gw->WaitConnected(sid, false));
}

TEST_F(ChatClientTest, LostConnectionDoesNotEndTheChat) {
  auto chat = StartChat();
  // With true the gateway closes the connection in a way the client takes as final, reported as
  // kClosedByGateway in the next test. The line typed afterwards is not delivered, but the chat
  // stays open until /exit.
  ASSERT_TRUE(gw->Drop(sid, true));
  ASSERT_TRUE(gw->WaitConnected(sid, false));
  chat->Type("anyone there?\n");
  EXPECT_FALSE(chat->Ended(300ms));
  chat->Type("/exit\n");
  ASSERT_TRUE(chat->Ended());
  EXPECT_TRUE(chat->Result().has_value());
  EXPECT_TRUE(gw->Received(sid, "user_prompt").empty());
}

TEST_F(ChatClientTest, ClosedConnectionIsReportedOnceAndTheChatGoesOn) {
  std::atomic<int> ended{0};
  std::atomic<LinkEnd> how{LinkEnd::kNone};
  // The callback refers to the two locals above. They are declared before the chat, so the chat's
  // destructor has waited for Run before they go away.
  opts_.onConnectionEnded = [&](LinkEnd end) {
    // Stored before the counter goes up: the test waits for the counter and then reads this value,
    // which must be set by then.
    how = end;
    ended++;
  };
  auto chat = StartChat();
  ASSERT_TRUE(gw->Drop(sid, true));
  // Waits up to about 2 seconds (100 times 20 ms) for the report.
  for (int i = 0; i < 100 && ended.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_EQ(how.load(), LinkEnd::kClosedByGateway);
  chat->Type("/exit\n");
  ASSERT_TRUE(chat->Ended());
}

// What the client writes to `fd` until `needle` appears (10 s at most).
std::string ReadUntil(int fd, std::string_view needle) {
  std::string text;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    // The short timeout brings the loop back to its deadline when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // Chunks are joined before the next search, so a needle, or one of its multi-byte characters,
    // that is split between two reads is still found. On a timeout the caller gets what was read
    // so far.
    if (got > 0) text.append(chunk, size_t(got));
  }
  return text;
}

TEST_F(ChatClientTest, CutConnectionComesBackAndLinesTypedMeanwhileGoOutOnce) {
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  // Declared before the chat, so it runs after the chat's destructor and the client does not write
  // to a closed descriptor.
  const base::ScopeGuard closeErr([&] {
    ::close(errPipe[0]);
    ::close(errPipe[1]);
  });
  opts_.errOutput = errPipe[1];
  auto chat = StartChat();
  ASSERT_TRUE(gw->Push(sid, "assistant_delta", {{"delta", "before "}}));
  ASSERT_TRUE(chat->Screen().WaitFor("before "));
  // Set only after the first connection is up, so the refusal hits the redial. One 503 must not
  // stop the client from trying again.
  gw->Config({{"ws_refusals", {{{"role", "client"}, {"status", 503}, {"body", "restarting"}, {"times", 1}}}}});
  ASSERT_TRUE(gw->Drop(sid, false));
  ASSERT_TRUE(gw->WaitConnected(sid, false));
  // The push reports failure because no client is connected, yet its text must still appear after
  // the reconnect, through the replay checked below.
  EXPECT_FALSE(gw->Push(sid, "assistant_delta", {{"delta", "meanwhile"}}));
  // A line typed before the client has seen the cut goes onto the dead connection and is
  // lost (nothing acknowledges it); the status line says it has seen it.
  ASSERT_NE(ReadUntil(errPipe[0], "正在重连").find("正在重连"), std::string::npos);
  chat->Type("typed offline\n");
  ASSERT_TRUE(gw->WaitConnected(sid, true));
  auto prompts = gw->WaitReceived(sid, "user_prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["payload"]["text"], "typed offline");
  ASSERT_TRUE(chat->Screen().WaitFor("before meanwhile"));
  auto replays = gw->Received(sid, "replay_request");
  ASSERT_EQ(replays.size(), 1u);
  // "before " was the only message received, so the client asks for what follows number 1 and gets
  // "meanwhile".
  EXPECT_EQ(replays[0]["payload"]["last_seq"], 1);
  // Leaves time for a second copy of the typed line to arrive before the count is checked again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gw->Received(sid, "user_prompt").size(), 1u);
  chat->Type("/exit\n");
  ASSERT_TRUE(chat->Ended());
}

TEST_F(ChatClientTest, RefusedConnectionIsReturnedBeforeAnythingIsPrinted) {
  gw->Config({{"ws_refusals", {{{"mode", "chat"}, {"status", 401}, {"body", {{"code", "AUTH_REQUIRED"}}}}}}});
  // Built directly, because StartChat would wait for a banner that does not come here.
  Chat chat(opts_);
  ASSERT_TRUE(chat.Ended());
  gw->Config({{"ws_refusals", base::Json::array()}});
  auto st = chat.Result();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("401"), std::string::npos);
  // Gives late output time to show up, so that the empty screen means something.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(chat.Screen().Text(), "");
}

}  // namespace
}  // namespace zu::client
