// Frames both ways against a raw server, and the connection's life and death.

#include "ws/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "ws/frame.h"
#include "ws_test_util.h"

namespace zu::ws {
namespace {

// One client connection and the raw server it talks to. Bytes a test gives to `srv.Send` are read
// by the connection's read thread, whose handlers fill `log` and count `closes`; what the client
// sends is read back through `srv`. A failed dial leaves `conn` null, so a test checks it before
// using the rest.
struct Open {
  // First member, so destroyed last: the server is still there while the destructor closes the
  // connection.
  RawServer srv;
  // Declared before the connection: its threads touch them until they end.
  MessageLog log;
  // Atomic because the close handler may run on a connection thread while the test polls it.
  std::atomic<int> closes{0};
  std::shared_ptr<Conn> conn;

  explicit Open(std::string_view extra = "") {
    auto d = DialUpgraded(srv, {}, extra);
    // A fatal GoogleTest assertion cannot be used in a constructor, so a failed dial is recorded
    // here and the test's own `ASSERT_TRUE(o.conn)` stops it.
    EXPECT_TRUE(d.conn) << d.conn.error().Text();
    if (!d.conn) return;
    conn = *d.conn;
    // Both handlers go in before the read loop starts; otherwise a frame that came with the
    // upgrade answer could be dispatched with nobody listening.
    conn->OnMessage([this](const std::string& m) { log.Add(m); });
    conn->OnClose([this] { closes++; });
    conn->StartReadLoop();
  }
  // Close may be a repeat here, as many tests have already ended the connection, so its result is
  // ignored. Waiting for Done is what matters: the handlers hold `this`.
  ~Open() {
    if (!conn) return;
    (void)conn->Close(1000, "");
    // The connection's threads use the members above until they let go of it.
    EXPECT_TRUE(conn->Done().WaitFor(5s));
    conn.reset();
  }
  // The close frame the client sends, as (code, reason).
  std::pair<int, std::string> ExpectCloseFrame() {
    auto f = srv.ReadFrame();
    EXPECT_TRUE(f.has_value());
    // Negative codes cannot come off the wire, where a code is 0 to 65535, so a caller's
    // comparison fails visibly: -1 means no frame, -2 a payload too short for a code.
    if (!f) return {-1, ""};
    EXPECT_EQ(f->opcode, 0x8);
    EXPECT_TRUE(f->masked);
    if (f->payload.size() < 2) return {-2, f->payload};
    // The code is big-endian: 0x03 0xE8 gives 3 * 256 + 232 = 1000. Without the casts a signed
    // char would turn 0xE8 negative and spoil the result.
    const int code = (static_cast<uint8_t>(f->payload[0]) << 8) | static_cast<uint8_t>(f->payload[1]);
    return {code, f->payload.substr(2)};
  }
};

// The sizes sit on both sides of each change of length form: up to 125 in the 7-bit field itself,
// 126 announcing two more bytes, 127 announcing eight. Raw bytes are read instead of a parsed
// frame, so that the chosen form is checked too.
TEST(Frames, OutgoingLengthForms) {
  struct Case {
    size_t size;
    uint8_t field;
    size_t headerLen;  // without the mask key
  } cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}, {70000, 127, 10}};
  Open o;
  ASSERT_TRUE(o.conn);
  for (const auto& c : cases) {
    std::string payload(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    // Masking changes bytes, so SendText has to do it on its own copy; this one shows whether the
    // caller's string was touched.
    const std::string before = payload;
    ASSERT_TRUE(o.conn->SendText(payload));
    EXPECT_EQ(payload, before) << "the caller's payload is not modified";
    auto head = o.srv.ReadExactly(c.headerLen + 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(static_cast<uint8_t>((*head)[0]), 0x81);
    EXPECT_EQ(static_cast<uint8_t>((*head)[1]), 0x80 | c.field) << c.size;
    uint64_t len = c.field;
    // The extended length is big-endian from byte 2 on. For 65536 the eight bytes 00 00 00 00 00
    // 01 00 00 add up to 65536 again.
    if (c.field >= 126) {
      len = 0;
      for (size_t i = 2; i < c.headerLen; ++i) len = (len << 8) | static_cast<uint8_t>((*head)[i]);
    }
    EXPECT_EQ(len, c.size);
    auto body = o.srv.ReadExactly(c.size);
    ASSERT_TRUE(body);
    const std::string key = head->substr(c.headerLen, 4);
    // XOR with the same key byte undoes the mask; the key index starts at 0 with the payload, not
    // with the header.
    for (size_t i = 0; i < body->size(); ++i) (*body)[i] = static_cast<char>((*body)[i] ^ key[i % 4]);
    EXPECT_EQ(*body, payload) << c.size;
  }
}

TEST(Frames, MaskKeysChangePerFrame) {
  Open o;
  ASSERT_TRUE(o.conn);
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(o.conn->SendText("x"));
    // Two header bytes, four key bytes and the single payload byte.
    auto raw = o.srv.ReadExactly(7);
    ASSERT_TRUE(raw);
    keys.insert(raw->substr(2, 4));
  }
  // Random keys may repeat by chance, so eight different ones are not demanded; a fixed key, or a
  // cycle of up to four, still fails.
  EXPECT_GT(keys.size(), 4u);
}

TEST(Frames, IncomingLengthFormsAndMaskedServerFrames) {
  Open o;
  ASSERT_TRUE(o.conn);
  const uint8_t key[4] = {1, 2, 3, 4};
  const std::vector<std::string> sent = {"",
                                         std::string(125, 'a'),
                                         std::string(126, 'b'),
                                         std::string(65535, 'c'),
                                         std::string(65536, 'd'),
                                         std::string(200000, 'e')};
  for (const auto& s : sent) o.srv.Send(RawServer::Frame(0x81, s));
  // A masked frame from the server is accepted and unmasked, although the protocol has only
  // clients mask.
  o.srv.Send(RawServer::Frame(0x81, "masked by the server", key));
  o.srv.Send(RawServer::Frame(0x82, "binary is text too"));
  ASSERT_TRUE(o.log.WaitCount(sent.size() + 2));
  auto got = o.log.Messages();
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << i;
  EXPECT_EQ(got[sent.size()], "masked by the server");
  EXPECT_EQ(got[sent.size() + 1], "binary is text too");
}

// These frames travel behind the 101 answer, so the client may already have them in hand when it
// finishes reading the headers. They must reach the frame reader and not be dropped with the
// header buffer.
TEST(Frames, BytesBehindTheUpgradeAnswerAreKept) {
  Open o(RawServer::Frame(0x81, "first") + RawServer::Frame(0x81, "second"));
  ASSERT_TRUE(o.conn);
  ASSERT_TRUE(o.log.WaitCount(2));
  EXPECT_EQ(o.log.Messages(), (std::vector<std::string>{"first", "second"}));
}

// The two reasons tell two limits apart: one on a single frame's length, one on the sum of the
// fragments. The top-bit case sends a bare 10-byte header with no payload, so the refusal has to
// come from the announced length alone.
TEST(Frames, SizeLimits) {
  struct Case {
    const char* name;
    // A function, so that each multi-megabyte string exists only while its case runs.
    std::function<std::string()> bytes;
    int wantCode;  // 0: accepted and dispatched
    const char* wantReason;
  } cases[] = {
      {"exactly 4 MiB", [] { return RawServer::Frame(0x81, std::string(4194304, 'x')); }, 0, ""},
      {"one byte more", [] { return RawServer::Frame(0x81, std::string(4194305, 'x')); }, 1009,
       "websocket message exceeds 4MB"},
      {"64-bit length with the top bit set", [] { return std::string("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10); },
       1009, "websocket message exceeds 4MB"},
      {"two fragments of 3 MiB",
       [] {
         // Each fragment of 3145728 bytes is within the limit; only the sum, 6291456, passes
         // 4194304.
         return RawServer::Frame(0x01, std::string(3 << 20, 'x')) + RawServer::Frame(0x80, std::string(3 << 20, 'y'));
       },
       1009, "message exceeds 4MB"},
      {"fragments adding up to exactly 4 MiB",
       [] {
         return RawServer::Frame(0x01, std::string(2 << 20, 'x')) + RawServer::Frame(0x80, std::string(2 << 20, 'y'));
       },
       0, ""},
  };
  for (const auto& c : cases) {
    Open o;
    ASSERT_TRUE(o.conn);
    o.srv.Send(c.bytes());
    if (c.wantCode == 0) {
      ASSERT_TRUE(o.log.WaitCount(1)) << c.name;
      EXPECT_EQ(o.log.Messages()[0].size(), 4194304u) << c.name;
      EXPECT_TRUE(o.conn->IsOpen()) << c.name;
    } else {
      auto [code, reason] = o.ExpectCloseFrame();
      EXPECT_EQ(code, c.wantCode) << c.name;
      EXPECT_EQ(reason, c.wantReason) << c.name;
      // Once Done has fired no handler can still run, so the empty log checked next is final.
      EXPECT_TRUE(o.conn->Done().WaitFor(5s)) << c.name;
      EXPECT_TRUE(o.log.Messages().empty()) << c.name;
    }
  }
}

// The first byte carries the fault: 0xC1 is FIN, RSV1 and text, 0x91 is FIN, RSV3 and text, 0x09
// is a ping without FIN. Control frames may hold at most 125 bytes, hence the ping of 126. Each
// case must end in code 1002 and a single teardown.
TEST(Frames, ProtocolViolations) {
  struct Case {
    const char* name;
    std::string bytes;
    int wantCode;
    const char* wantReason;
  } cases[] = {
      {"text without FIN, then text", RawServer::Frame(0x01, "a") + RawServer::Frame(0x81, "b"), 1002,
       "expected continuation frame"},
      {"lone continuation", RawServer::Frame(0x80, "a"), 1002, "unexpected continuation"},
      {"RSV1", RawServer::Frame(0xC1, "a"), 1002, "non-zero RSV bits"},
      {"RSV3", RawServer::Frame(0x91, "a"), 1002, "non-zero RSV bits"},
      {"fragmented ping", RawServer::Frame(0x09, "a"), 1002, "invalid control frame"},
      {"ping of 126 bytes", RawServer::Frame(0x89, std::string(126, 'p')), 1002, "invalid control frame"},
  };
  for (const auto& c : cases) {
    Open o;
    ASSERT_TRUE(o.conn);
    o.srv.Send(c.bytes);
    auto [code, reason] = o.ExpectCloseFrame();
    EXPECT_EQ(code, c.wantCode) << c.name;
    EXPECT_EQ(reason, c.wantReason) << c.name;
    EXPECT_TRUE(o.conn->Done().WaitFor(5s)) << c.name;
    EXPECT_FALSE(o.conn->IsOpen());
    EXPECT_TRUE(Eventually([&] { return o.closes.load() == 1; })) << c.name;
    // Holds for the first case as well: neither the unfinished "a" nor the "b" that broke it is
    // delivered.
    EXPECT_TRUE(o.log.Messages().empty()) << c.name;
  }
}

TEST(Frames, FragmentedMessageDispatchedWhole) {
  Open o;
  ASSERT_TRUE(o.conn);
  o.srv.Send(RawServer::Frame(0x01, "he"));
  o.srv.Send(RawServer::Frame(0x00, "ll"));
  // Control frames may come between fragments.
  o.srv.Send(RawServer::Frame(0x89, "pi"));
  // The pong doubles as a barrier: frames are handled in stream order, so once it arrives both
  // fragments have been processed and the empty log means something without a sleep.
  auto pong = o.srv.ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_TRUE(o.log.Messages().empty()) << "nothing dispatched before the final fragment";
  o.srv.Send(RawServer::Frame(0x80, "o"));
  // A second message shows that the assembled text was cleared after "hello".
  o.srv.Send(RawServer::Frame(0x81, "next"));
  ASSERT_TRUE(o.log.WaitCount(2));
  EXPECT_EQ(o.log.Messages(), (std::vector<std::string>{"hello", "next"}));
}

TEST(Frames, PingAnsweredWithMaskedPong) {
  Open o;
  ASSERT_TRUE(o.conn);
  o.srv.Send(RawServer::Frame(0x89, "abc"));
  auto pong = o.srv.ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->firstByte, 0x8A);
  // MASK bit 0x80 plus a length of 3.
  EXPECT_EQ(pong->secondByte, 0x83);
  EXPECT_EQ(pong->payload, "abc");
  // Pongs and reserved opcodes are ignored; the connection stays open.
  o.srv.Send(RawServer::Frame(0x8A, "zz") + RawServer::Frame(0x83, "r") + RawServer::Frame(0x8B, "r"));
  // Handled after the ignored frames, so its arrival proves that they neither closed the
  // connection nor reached the log.
  o.srv.Send(RawServer::Frame(0x81, "still here"));
  ASSERT_TRUE(o.log.WaitCount(1));
  EXPECT_EQ(o.log.Messages()[0], "still here");
}

TEST(Frames, CloseFromServerAnsweredWith1000) {
  Open o;
  ASSERT_TRUE(o.conn);
  o.srv.Send(RawServer::Frame(0x88, ClosePayload(1001, "going away")));
  auto close = o.srv.ReadFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->firstByte, 0x88);
  // MASK bit plus a length of 2: the answer holds a code and no reason. It is 1000 (0x03E8), not
  // an echo of the server's 1001, which PeerCloseCode keeps.
  EXPECT_EQ(close->secondByte, 0x82);
  EXPECT_EQ(close->payload, std::string("\x03\xE8", 2));
  EXPECT_TRUE(o.srv.WaitPeerClosed());
  ASSERT_TRUE(o.conn->Done().WaitFor(5s));
  EXPECT_TRUE(Eventually([&] { return o.closes.load() == 1; }));
  EXPECT_EQ(o.conn->PeerCloseCode(), 1001);
}

TEST(Frames, PeerCloseCodeTellsHowTheServerLeft) {
  struct Case {
    std::string closeFrame;  // what the server sends; empty: it cuts the connection
    // 1005 stands for a close frame that carried no code; 0 means that no close frame came.
    uint16_t want;
  } cases[] = {
      {RawServer::Frame(0x88, ClosePayload(1000, "bye")), 1000},
      {RawServer::Frame(0x88, ClosePayload(4001, "")), 4001},
      {RawServer::Frame(0x88, ""), 1005},
      {"", 0},
  };
  for (const auto& c : cases) {
    Open o;
    ASSERT_TRUE(o.conn);
    // Read only once the teardown has run; a connection that is still open reports 0 too.
    if (c.closeFrame.empty()) {
      o.srv.CloseConnection();
    } else {
      o.srv.Send(c.closeFrame);
    }
    ASSERT_TRUE(o.conn->Done().WaitFor(5s));
    EXPECT_EQ(o.conn->PeerCloseCode(), c.want) << c.want;
  }
}

TEST(Conn, CloseTwiceSendsOneFrame) {
  Open o;
  ASSERT_TRUE(o.conn);
  const base::Status first = o.conn->Close(1000, "tty client finished");
  EXPECT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(o.conn->Close(1000, "again"));
  // Reading to the end of the stream catches a second close frame too, which would make the total
  // longer than 2 + 4 + 2 + 19 = 27 bytes.
  const std::string rest = o.srv.ReadUntilClosed();
  // One masked close frame: 2 header bytes, 4 key bytes, 2 code bytes and the reason.
  ASSERT_EQ(rest.size(), 2 + 4 + 2 + std::string("tty client finished").size());
  EXPECT_EQ(static_cast<uint8_t>(rest[0]), 0x88);
  std::string payload = rest.substr(6);
  // The payload starts at byte 6, behind the key in bytes 2 to 5.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ rest[2 + i % 4]);
  EXPECT_EQ(payload, ClosePayload(1000, "tty client finished"));
  EXPECT_TRUE(o.conn->Closed().Fired());
  EXPECT_TRUE(Eventually([&] { return o.closes.load() == 1; }));
  EXPECT_EQ(o.conn->PeerCloseCode(), 0) << "our own close is not the server's";
}

TEST(Conn, SendAfterCloseRefused) {
  Open o;
  ASSERT_TRUE(o.conn);
  const base::Status closed = o.conn->Close(1000, "");
  ASSERT_TRUE(closed) << closed.error().Text();
  // All three calls are made before the first result is checked; each way of sending must refuse
  // with the same text.
  for (auto st : {o.conn->SendText("x"), o.conn->Ping(), o.conn->SendJson(base::OrderedJson{{"a", 1}})}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "websocket closed");
  }
}

// Nothing here calls Close before Done fires: the read thread has to notice the lost peer and tear
// down by itself.
TEST(Conn, PeerVanishingTearsDownWithoutCloseFrame) {
  Open o;
  ASSERT_TRUE(o.conn);
  o.srv.CloseConnection();
  ASSERT_TRUE(o.conn->Done().WaitFor(5s));
  EXPECT_FALSE(o.conn->IsOpen());
  EXPECT_TRUE(Eventually([&] { return o.closes.load() == 1; }));
}

TEST(Conn, SendJsonKeepsOrderAndHtmlCharacters) {
  Open o;
  ASSERT_TRUE(o.conn);
  base::OrderedJson v;
  // "z" goes in before "a", so a serializer that sorts keys would fail, as would one that escapes
  // <, > and &.
  v["z"] = "<b>&</b>";
  v["a"] = base::OrderedJson::array({1, 2});
  ASSERT_TRUE(o.conn->SendJson(v));
  auto f = o.srv.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, 0x1);
  EXPECT_EQ(f->payload, R"({"z":"<b>&</b>","a":[1,2]})");
}

TEST(Conn, HandlerRegisteredLaterSeesLaterMessagesInOrder) {
  Open o;
  ASSERT_TRUE(o.conn);
  MessageLog second;
  // Added while the read loop is already running. It joins the first handler instead of replacing
  // it, so the one message must show up in both logs.
  o.conn->OnMessage([&](const std::string& m) { second.Add("2:" + m); });
  o.srv.Send(RawServer::Frame(0x81, "m"));
  ASSERT_TRUE(second.WaitCount(1));
  ASSERT_TRUE(o.log.WaitCount(1));
  EXPECT_EQ(second.Messages()[0], "2:m");
}

}  // namespace
}  // namespace zu::ws
