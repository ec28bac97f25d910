/*
 * Tests the HTTP client in three layers: HttpResponseReader is fed scripted byte pieces through
 * ScriptedSource and collected by a StringSink, URL parsing and request-head building are checked
 * directly, and FetchToStream and FetchToFile run whole retrievals against a LoopbackServer over
 * loopback sockets. Every reader case is run once as a single piece and once one byte per read, so
 * framing decisions cannot depend on where reads split the bytes. The socket cases rely on close
 * and reset reaching the client as such, which the LoopbackServer test checks first. FetchToFile
 * tests each work in a fresh temporary folder that TearDown removes again.
 */
#include "net/http_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "net/http_response.h"
#include "net/url.h"
#include "platform/socket.h"
#include "support/loopback_server.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::ServerAction;
using test::ServerScript;
using test::TcpListener;
using namespace std::string_literals;

// Makes bytes readable in a failure message: CR and LF become \r and \n, other control bytes and
// bytes from 127 up become \xNN, and only the first 200 bytes are shown, followed by the total
// size; e.g. "ok\r\n\x01" becomes ok\r\n\x01 as visible text.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 32 || c >= 127) {
      char buf[8];
      // Two upper-case hex digits; "\xFF" plus its terminating NUL fits the 8-byte buffer.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  // A longer input shows its size after the cut, e.g. "...(1048576 bytes)" for 1 MiB.
  if (s.size() > 200) out += "...(" + std::to_string(s.size()) + " bytes)";
  return out;
}

// ---------------------------------------------------------------------------------
// Response reader, driven without sockets.

// Hands out scripted pieces, then reports `end` for every further read.
class ScriptedSource : public ByteSource {
 public:
  // `end` is returned for every read after the last piece, so a test chooses whether the peer
  // closes, falls silent or fails.
  ScriptedSource(std::vector<std::string> pieces, Status end) : pieces_(std::move(pieces)), end_(end) {}
  // Serves at most `capacity` bytes and never crosses from one piece into the next, so each piece
  // boundary is a read boundary; e.g. pieces {"ab", "c"} with capacity 4 give "ab", then "c", then
  // `end`.
  Status Read(char* buffer, size_t capacity, size_t* received) override {
    // The loop also skips empty pieces, so a zero-byte kOk read is never returned.
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) {
      // The count shows whether the reader asked for more after the scripted bytes; *received is
      // left untouched on these reads.
      ++reads_after_end_;
      return end_;
    }
    const std::string& piece = pieces_[next_];
    const size_t n = std::min(capacity, piece.size() - offset_);
    std::copy_n(piece.data() + offset_, n, buffer);
    offset_ += n;
    *received = n;
    return Status::kOk;
  }
  int reads_after_end() const { return reads_after_end_; }

 private:
  std::vector<std::string> pieces_;
  Status end_;
  size_t next_ = 0;
  size_t offset_ = 0;
  int reads_after_end_ = 0;
};

class StringSink : public BodySink {
 public:
  // With the default SIZE_MAX no append is ever refused.
  explicit StringSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Append(const char* data, size_t size) override {
    // A refused append leaves the body unchanged; with limit 4 and an empty body, a 10-byte append
    // gives 0 + 10 > 4 and is refused.
    if (body.size() + size > limit_) return false;
    body.append(data, size);
    return true;
  }
  std::string body;

 private:
  size_t limit_;
};

struct ReadResult {
  bool ok = false;
  HttpResponseReader::Error error = HttpResponseReader::Error::kNone;
  HttpResponseHead head;
  std::string body;
  int reads_after_end = 0;
};

// ReadBody runs only when ReadHead succeeds, and the error, head and any body collected are kept
// on failure as well as on success.
ReadResult ReadResponse(std::vector<std::string> pieces, ByteSource::Status end) {
  ScriptedSource source(std::move(pieces), end);
  HttpResponseReader reader(source);
  StringSink sink;
  ReadResult r;
  r.ok = reader.ReadHead() && reader.ReadBody(sink);
  r.error = reader.LastError();
  r.head = reader.Head();
  r.body = sink.body;
  r.reads_after_end = source.reads_after_end();
  return r;
}

// The same bytes one at a time: the outcome must not depend on how the network cuts them.
std::vector<std::string> Bytewise(const std::string& s) {
  // One string per byte, so ScriptedSource answers every read with a single byte whatever the
  // capacity.
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

using Err = HttpResponseReader::Error;
constexpr auto kEnd = ByteSource::Status::kEnd;
constexpr auto kTimeout = ByteSource::Status::kTimeout;
constexpr auto kError = ByteSource::Status::kError;

struct ReaderCase {
  const char* name;
  std::string bytes;
  // kTimeout here means the reader must decide without any further byte; kEnd means the peer
  // closed.
  ByteSource::Status end;  // what the source says after the bytes
  bool ok;
  std::string body;        // expected body when ok
  Err error = Err::kNone;  // expected error when not ok
  // A status of 0 is expected where a line starts the response but yields no number, or where
  // there is no status line at all.
  int status = -1;         // expected status code, -1: not checked
};

const std::vector<ReaderCase>& ReaderCases() {
  // A function-local static, built once on first use and shared by every later call.
  static const std::vector<ReaderCase> cases = {
      // Line ends. The source times out after the bytes: a length-framed body must be
      // complete without waiting for anything more.
      {"crlf", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", kTimeout, true, "hello", Err::kNone, 200},
      {"lone lf", "HTTP/1.0 200 OK\nContent-Length: 5\n\nhello", kTimeout, true, "hello", Err::kNone, 200},
      {"lf cr", "HTTP/1.0 200 OK\n\rContent-Length: 5\n\r\n\rhello", kTimeout, true, "hello", Err::kNone, 200},
      {"lone cr", "HTTP/1.0 200 OK\rContent-Length: 5\r\rhello", kTimeout, true, "hello", Err::kNone, 200},
      {"mixed", "HTTP/1.0 200 OK\r\nX: 1\nContent-Length: 2\r\r\nhi", kTimeout, true, "hi", Err::kNone, 200},
      {"lf head end, length 0", "HTTP/1.0 200 OK\nContent-Length: 0\n\n", kTimeout, true, "", Err::kNone, 200},
      {"lone cr head end, length 0", "HTTP/1.0 200 OK\rContent-Length: 0\r\r", kTimeout, true, "", Err::kNone, 200},
      {"body keeps its own line ends", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\na\r\nb\n\r", kTimeout, true,
       "a\r\nb\n\r", Err::kNone, 200},

      // Status line.
      {"empty lines before status", "\r\n\n\rHTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", kTimeout, true, "x",
       Err::kNone, 200},
      {"lower-case http/", "http/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", kTimeout, true, "x", Err::kNone, 200},
      {"status word not a number", "HTTP/1.0 abc\r\nContent-Length: 1\r\n\r\nx", kTimeout, true, "x", Err::kNone, 0},
      {"no status word", "HTTP/1.0\r\nContent-Length: 1\r\n\r\nx", kTimeout, true, "x", Err::kNone, 0},
      {"404", "HTTP/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx", kTimeout, true, "x", Err::kNone, 404},
      {"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", kTimeout, true,
       "ok", Err::kNone, 200},
      {"two interim 100", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\n\r\nHTTP/1.1 201 X\r\nContent-Length: 2\r\n\r\nok",
       kTimeout, true, "ok", Err::kNone, 201},
      {"after 100 the next line is a status line", "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\nbody", kEnd, true, "body",
       Err::kNone, 0},

      // No status line: the line plus CR LF starts the body, which runs to the end.
      {"no status line, lf", "12345\n", kEnd, true, "12345\r\n", Err::kNone, 0},
      {"no status line, cr", "12345\r", kEnd, true, "12345\r\n", Err::kNone, 0},
      {"no status line, lf cr", "12345\n\r", kEnd, true, "12345\r\n", Err::kNone, 0},
      {"no status line, crlf and more", "\r\n12345\r\nrest\nof it", kEnd, true, "12345\r\nrest\nof it", Err::kNone,
       0},
      {"no status line, silence at the end", "12345\r\n", kTimeout, false, "", Err::kTimeout},
      {"no status line, error at the end", "12345\r\n", kError, false, "", Err::kSocket},

      // Length framing.
      {"length, server keeps open", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", kTimeout, true, "abc"},
      {"length smaller than sent", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", kTimeout, true, "abc"},
      {"length larger than sent", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", kEnd, false, "",
       Err::kEndedEarly},
      {"silence inside the body", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", kTimeout, false, "",
       Err::kTimeout},
      {"length, any case, trimmed", "HTTP/1.0 200 OK\r\ncOnTeNt-LeNgTh:   4 \t\r\n\r\nabcdef", kTimeout, true, "abcd"},
      {"length not a number reads to end", "HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\nabcdef", kEnd, true,
       "abcdef"},
      {"length without blank reads to end", "HTTP/1.0 200 OK\r\nContent-Length:4\r\n\r\nabcdef", kEnd, true,
       "abcdef"},
      {"negative length reads to end", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabcdef", kEnd, true, "abcdef"},
      {"header not at line start is ignored", "HTTP/1.0 200 OK\r\nX-Content-Length: 2\r\n\r\nabcdef", kEnd, true,
       "abcdef"},

      // Close framing: close and reset both end it normally; silence or an error do not.
      {"to close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", kEnd, true, "all of it"},
      {"to close, empty", "HTTP/1.0 200 OK\r\n\r\n", kEnd, true, ""},
      {"to close, silence", "HTTP/1.0 200 OK\r\n\r\nsome", kTimeout, false, "", Err::kTimeout},
      {"to close, error", "HTTP/1.0 200 OK\r\n\r\nsome", kError, false, "", Err::kSocket},

      // No body for 204 and 304, whatever the head announces.
      {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", kTimeout, true, "", Err::kNone, 204},
      {"304 chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", kTimeout, true, "",
       Err::kNone, 304},

      // Chunked framing.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       kTimeout, true, "hello world"},
      {"chunked, trailers not read", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", kTimeout,
       true, "ab"},
      {"chunked, extensions and blanks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n2 ;x\r\nde\r\nA\t\r\n0123456789\r\n0\r\n",
       kTimeout, true, "abcde0123456789"},
      {"chunked, hex digits any case",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0b\r\nhello world\r\nB\r\nHELLO WORLD\r\n0\r\n", kTimeout,
       true, "hello worldHELLO WORLD"},
      {"chunked, lf line ends and empty lines",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n\n2\nab\n\n\n2\ncd\n0\n", kTimeout, true, "abcd"},
      {"chunked, data holds line ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n",
       kTimeout, true, "\r\n\r\n"},
      {"chunked, non-hex size ends the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\ncd\r\n", kTimeout, true, "ab"},
      {"chunked, leading blank ends the body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n 2\r\nab\r\n",
       kTimeout, true, ""},
      {"chunked, value in any case", "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n1\r\nz\r\n0\r\n",
       kTimeout, true, "z"},
      {"not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n1\r\nz\r\n0\r\n", kEnd, true,
       "1\r\nz\r\n0\r\n"},
      {"chunked wins, length first",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", kTimeout, true,
       "hello"},
      {"chunked wins, length last",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n", kTimeout, true,
       "hello"},
      {"chunked, ended before zero chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", kEnd,
       false, "", Err::kEndedEarly},
      {"chunked, ended inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", kEnd, false,
       "", Err::kEndedEarly},
      {"chunked, huge size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nabc", kEnd,
       false, "", Err::kEndedEarly},
      {"chunked, size beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\nab",
       kEnd, false, "", Err::kEndedEarly},

      // The head must arrive whole.
      {"nothing at all", "", kEnd, false, "", Err::kEndedEarly},
      {"silence before anything", "", kTimeout, false, "", Err::kTimeout},
      {"ended inside the status line", "HTTP/1.0 200", kEnd, false, "", Err::kEndedEarly},
      {"ended inside the headers", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", kEnd, false, "", Err::kEndedEarly},
      {"silence inside the headers", "HTTP/1.0 200 OK\r\nServer: x\r\n", kTimeout, false, "", Err::kTimeout},
      {"error inside the headers", "HTTP/1.0 200 OK\r\nServer: x\r\n", kError, false, "", Err::kSocket},
  };
  return cases;
}

TEST(HttpResponseReader, ReadsEachFraming) {
  // Each case runs twice, whole and byte by byte; the same outcome is required both ways.
  for (const ReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "one byte per read" : "one piece");
      const ReadResult r = ReadResponse(bytewise ? Bytewise(c.bytes) : std::vector<std::string>{c.bytes}, c.end);
      // The error is printed as a number since the enum has no printer.
      EXPECT_EQ(r.ok, c.ok) << "error " << int(r.error);
      if (c.ok) {
        // Bodies are compared in printable form so CR and LF show up in a failure message.
        EXPECT_EQ(Printable(r.body), Printable(c.body));
      } else {
        EXPECT_EQ(r.error, c.error);
      }
      // The status code is checked on failures too when the case names one.
      if (c.status >= 0) EXPECT_EQ(r.head.status_code, c.status);
    }
  }
}

// Only the final response's lines are kept: the interim 100 response is dropped, and header lines
// keep their arrival order without their LF or CRLF ends.
TEST(HttpResponseReader, KeepsStatusAndHeaderLinesInOrder) {
  const ReadResult r = ReadResponse(
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nB: 2\nA: 1\r\nContent-Length: 0\r\n\r\n"}, kTimeout);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.head.has_status_line);
  EXPECT_EQ(r.head.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.head.header_lines, (std::vector<std::string>{"B: 2", "A: 1", "Content-Length: 0"}));
  ASSERT_TRUE(r.head.content_length.has_value());
  EXPECT_EQ(*r.head.content_length, 0u);
  // With Content-Length 0 and a source that would time out, zero reads past the end show the
  // reader stopped on the head alone.
  EXPECT_EQ(r.reads_after_end, 0) << "nothing may be awaited after a complete response";
}

TEST(HttpResponseReader, BoundsLineLengthAndHeaderCount) {
  // max_line is exactly kMaxLineLength bytes long, the measuring stick for the cases below.
  const std::string max_line(HttpResponseReader::kMaxLineLength, 'a');
  std::string many_headers;
  // kMaxHeaderLines - 1 header lines; the Content-Length line below brings the count to exactly
  // the limit, and one more "X: y" goes over it.
  for (size_t i = 0; i < HttpResponseReader::kMaxHeaderLines - 1; ++i) many_headers += "X: y\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    Err error;
  };
  // "X: " + max_line.substr(3) is 3 + (L - 3) = L bytes for a limit L, exactly at it; substr(2)
  // gives L + 1, one over. The status line and the chunk-size line are checked against the same
  // limit.
  const std::vector<Case> cases = {
      {"header line at the limit", "HTTP/1.0 200 OK\r\nX: " + max_line.substr(3) + "\r\n\r\n", true, Err::kNone},
      {"header line over the limit", "HTTP/1.0 200 OK\r\nX: " + max_line.substr(2) + "\r\n\r\n", false,
       Err::kLineTooLong},
      {"1 MiB header line", "HTTP/1.0 200 OK\r\nX: " + std::string(1 << 20, 'b') + "\r\n\r\n", false,
       Err::kLineTooLong},
      {"status line over the limit", "HTTP/1.0 200 " + max_line + "\r\n\r\n", false, Err::kLineTooLong},
      {"line without status over the limit", max_line + "a\r\n", false, Err::kLineTooLong},
      {"header count at the limit", "HTTP/1.0 200 OK\r\n" + many_headers + "Content-Length: 0\r\n\r\n", true,
       Err::kNone},
      {"header count over the limit", "HTTP/1.0 200 OK\r\n" + many_headers + "X: y\r\nContent-Length: 0\r\n\r\n",
       false, Err::kTooManyHeaders},
      {"long header lines adding up past the head limit",
       "HTTP/1.0 200 OK\r\n" + [&] {
         std::string h;
         // Each line here is L - 2 bytes, under the line limit, and takes L bytes with its CR LF;
         // the loop runs kMaxHeadBytes / L + 1 times, so the lines together pass kMaxHeadBytes,
         // and the error is the head limit's, not the line limit's.
         for (size_t n = 0; n <= HttpResponseReader::kMaxHeadBytes; n += max_line.size()) h += max_line.substr(2) + "\r\n";
         return h;
       }() + "\r\n",
       false, Err::kTooManyHeaders},
      {"chunk size line over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + max_line + "\r\nx\r\n0\r\n", false,
       Err::kLineTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One piece and a closing source: the error has to come from the bounds, not from waiting.
    const ReadResult r = ReadResponse({c.bytes}, kEnd);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(HttpResponseReader, BoundsInterimResponsesAndEmptyLines) {
  // Concatenates n copies of s.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final_response = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const int max_interim = HttpResponseReader::kMaxInterimResponses;
  const int max_empty = HttpResponseReader::kMaxEmptyLines;
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"interim responses at the limit", repeat(interim, max_interim) + final_response, true},
      {"one interim response too many", repeat(interim, max_interim + 1) + final_response, false},
      {"empty lines before the status line at the limit", repeat("\r\n", max_empty) + final_response, true},
      {"one empty line too many before the status line", repeat("\r\n", max_empty + 1) + final_response, false},
      {"empty lines between chunks at the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\no" + repeat("\n", max_empty) + "1\r\nk\r\n0\r\n",
       true},
      {"endless empty lines between chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\no" + repeat("\n", 100000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server never closes: only the bound can end an endless run.
    const ReadResult r = ReadResponse({c.bytes}, kTimeout);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.ok ? Err::kNone : Err::kTooManyLines);
    if (c.ok) EXPECT_EQ(r.body, "ok");
    // Zero reads after the end holds for refusals too: the bound is hit inside the scripted bytes,
    // before the reader would wait.
    EXPECT_EQ(r.reads_after_end, 0) << "decided before waiting for more";
  }
}

TEST(HttpResponseReader, StopsWhenTheSinkRefuses) {
  // The four framings: to close, by length, chunked, and with no status line; each body is at
  // least 10 bytes, more than the sink's limit of 4.
  for (const std::string bytes : {"HTTP/1.0 200 OK\r\n\r\n0123456789"s,
                                  "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"s,
                                  "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n"s,
                                  "0123456789\r\n"s}) {
    SCOPED_TRACE(Printable(bytes));
    ScriptedSource source({bytes}, kEnd);
    HttpResponseReader reader(source);
    StringSink sink(4);
    // The head is read whole before the refusal, which comes only from the body.
    ASSERT_TRUE(reader.ReadHead());
    EXPECT_FALSE(reader.ReadBody(sink));
    // The sink's refusal is told apart from socket and framing errors by its own error code.
    EXPECT_EQ(reader.LastError(), Err::kSinkRefused);
  }
}

// ---------------------------------------------------------------------------------
// URL and request head.

TEST(HttpUrl, SplitsAndBuildsTheRequestHead) {
  // The fixed header lines every request head ends with, after the request line and Host.
  const std::string tail =
      "Keep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";
  struct Case {
    std::string url;
    std::string host;
    uint16_t port;
    std::string head;
  };
  // Host carries the port only when it differs from the scheme's default, 80 for http and 443 for
  // https; an IPv6 host is stored without brackets but written with them, an empty path becomes
  // "/", the query is kept and the fragment is dropped.
  const std::vector<Case> cases = {
      {"http://example.com/app/update.ini", "example.com", 80,
       "GET /app/update.ini HTTP/1.0\r\nHost: example.com\r\n" + tail},
      {"http://example.com:8080/app/tolvik.exe", "example.com", 8080,
       "GET /app/tolvik.exe HTTP/1.0\r\nHost: example.com:8080\r\n" + tail},
      {"http://example.com:80/a", "example.com", 80, "GET /a HTTP/1.0\r\nHost: example.com\r\n" + tail},
      {"HTTP://Example.COM/a?b=c&d", "Example.COM", 80, "GET /a?b=c&d HTTP/1.0\r\nHost: Example.COM\r\n" + tail},
      {"http://h", "h", 80, "GET / HTTP/1.0\r\nHost: h\r\n" + tail},
      {"http://h?q", "h", 80, "GET /?q HTTP/1.0\r\nHost: h\r\n" + tail},
      {"http://h/p#frag", "h", 80, "GET /p HTTP/1.0\r\nHost: h\r\n" + tail},
      {"http://[::1]:8080/x", "::1", 8080, "GET /x HTTP/1.0\r\nHost: [::1]:8080\r\n" + tail},
      {"http://[::1]/x", "::1", 80, "GET /x HTTP/1.0\r\nHost: [::1]\r\n" + tail},
      // https: port 443 unless one is given, shown in Host only when it is not 443.
      {"https://example.com/app/update.ini", "example.com", 443,
       "GET /app/update.ini HTTP/1.0\r\nHost: example.com\r\n" + tail},
      {"HTTPS://example.com:443/a", "example.com", 443, "GET /a HTTP/1.0\r\nHost: example.com\r\n" + tail},
      {"https://example.com:80/a", "example.com", 80, "GET /a HTTP/1.0\r\nHost: example.com:80\r\n" + tail},
      {"https://[::1]:8443/x", "::1", 8443, "GET /x HTTP/1.0\r\nHost: [::1]:8443\r\n" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpUrl url;
    ASSERT_TRUE(ParseHttpUrl(c.url, &url));
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.tls, c.url.rfind("http://", 0) != 0 && c.url.rfind("HTTP://", 0) != 0);
    // The request line always says HTTP/1.0, for https too.
    EXPECT_EQ(Printable(BuildRequestHead(url)), Printable(c.head));
  }
}

TEST(HttpUrl, RejectsWhatItCannotFetch) {
  // Refused: wrong or malformed schemes, no scheme, empty host or empty port, port 0, 65536 or not
  // a number, user information, a blank or CR LF in the path, and brackets that are unclosed,
  // followed by other text or not holding an IPv6 address.
  for (const char* url : {"https:/example.com/a", "httpss://example.com/a", "https://", "ftp://example.com/a",
                          "example.com/a", "", "http://", "http:///a", "http://:80/a", "http://h:/a",
                          "http://h:0/a", "http://h:65536/a", "http://h:8x/a", "http://h:-1/a",
                          "http://user:pw@h/a", "http://h/a b", "http://h/a\r\nX: y", "http://[::1/a",
                          "http://[::1]x/a", "http://[h]/a"}) {
    SCOPED_TRACE(Printable(url));
    HttpUrl parsed;
    // Only the return value is checked; what the parse leaves in `parsed` is not.
    EXPECT_FALSE(ParseHttpUrl(url, &parsed));
  }
}

// ---------------------------------------------------------------------------------
// Whole retrievals against the loopback server.

HttpOptions Quick(int read_timeout_ms) {
  HttpOptions options;
  // Connect time-out fixed at 5000 ms; each case chooses its read time-out.
  options.read_timeout_ms = read_timeout_ms;
  options.connect_timeout_ms = 5000;
  return options;
}

std::string ExpectedHead(const std::string& target, uint16_t port) {
  // The Host line always carries the port here, as the loopback server is asked for by number.
  return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";
}

// A port on which nobody listens.
uint16_t ClosedPort() {
  TcpListener listener;
  // Port 0 lets the system choose a free port, which is read back before the listener is closed.
  EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
  return listener.Port();  // closed again when `listener` goes
}

// The socket cases below rely on the server's close and reset reaching the client as
// such, with every byte sent before them.
TEST(LoopbackServer, EndsConnectionsByCloseOrReset) {
  // Both endings are checked: the client sees kClosed either way and tells them apart only through
  // WasReset.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    LoopbackServer server([&](const std::string&) {
      // The 50 ms pause gives "abc" time to reach the client before the reset.
      return ServerScript{ServerAction::Send("abc"), ServerAction::Sleep(50),
                          reset ? ServerAction::Reset() : ServerAction::Close()};
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), 5000, 65536));
    const std::string head = "GET /x HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(socket.SendAll(head.data(), head.size()));
    std::string received;
    TcpSocket::Status status;
    // Receives 16 bytes at a time until the first status other than kOk, so every byte sent before
    // the ending is collected.
    for (;;) {
      char buffer[16];
      size_t n = 0;
      status = socket.Receive(buffer, sizeof buffer, 5000, &n);
      if (status != TcpSocket::Status::kOk) break;
      received.append(buffer, n);
    }
    EXPECT_EQ(status, TcpSocket::Status::kClosed);
    EXPECT_EQ(socket.WasReset(), reset);
    EXPECT_EQ(received, "abc");
    // The server records the request even though its answer ignores it.
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/x");
  }
}

TEST(FetchToStream, SendsExactlyTheRequestHead) {
  LoopbackServer server;
  server.Serve("/app/update.ini", "[DEFAULT]\r\nVersion=2.5\r\n");
  // The same target twice shows heads are identical from call to call; the third keeps its query
  // and percent escape unchanged.
  for (const std::string target : {"/app/update.ini"s, "/app/update.ini"s, "/q?x=1&y=%20"s}) {
    TMemoryStream stream;
    // The result is not checked: this test looks only at what the server received.
    FetchToStream(server.Url(target), stream, Quick(5000));
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(server.ConnectionCount(), 3u) << "every retrieval has its own connection";
  EXPECT_EQ(Printable(requests[0].head), Printable(ExpectedHead("/app/update.ini", server.Port())));
  // Repeated requests send byte-for-byte the same head.
  EXPECT_EQ(requests[1].head, requests[0].head);
  EXPECT_EQ(Printable(requests[2].head), Printable(ExpectedHead("/q?x=1&y=%20", server.Port())));
}

struct FetchCase {
  const char* name;
  ServerScript script;
  bool ok;
  std::string body;
  // `body` is checked only when ok; the read time-out defaults to 5000 ms and is cut to 300 ms for
  // the silence cases.
  int read_timeout_ms = 5000;
};

std::string Head200(const std::string& headers = "") { return "HTTP/1.0 200 OK\r\n" + headers + "\r\n"; }

TEST(FetchToStream, FollowsTheFramingOverSockets) {
  // 1 MiB is the stream body bound these cases show: a body of exactly 1 MiB succeeds, and one
  // more byte, or an announced length of 1048577, fails.
  const std::string mib(1 << 20, 'm');
  // Any status other than 200 fails, 201, 204 and 304 included; the trickle case passes with 300
  // ms pauses under a 1000 ms read time-out because the time-out applies to each wait, not the
  // whole.
  const std::vector<FetchCase> cases = {
      {"length, server keeps the connection open",
       {ServerAction::Send(Head200("Content-Length: 5\r\n") + "hello"), ServerAction::HoldOpen()}, true, "hello"},
      {"length in pieces", {ServerAction::Send(Head200("Content-Length: 11\r\n") + "hello"), ServerAction::Sleep(50),
                            ServerAction::Send(" world"), ServerAction::HoldOpen()},
       true, "hello world"},
      {"to close", {ServerAction::Send(Head200() + "up to the close"), ServerAction::Close()}, true, "up to the close"},
      {"to close, reset is the normal end", {ServerAction::Send(Head200() + "up to the reset"), ServerAction::Sleep(50),
                                             ServerAction::Reset()},
       true, "up to the reset"},
      {"chunked, server keeps the connection open",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n"), ServerAction::Sleep(50),
        ServerAction::Send("4\r\ndefg\r\n0\r\n\r\n"), ServerAction::HoldOpen()},
       true, "abcdefg"},
      {"chunked wins over a length before it",
       {ServerAction::Send(Head200("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n"),
        ServerAction::HoldOpen()},
       true, "abc"},
      {"chunked wins over a length after it",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") + "3\r\nabc\r\n0\r\n\r\n"),
        ServerAction::HoldOpen()},
       true, "abc"},
      {"interim 100", {ServerAction::Send("HTTP/1.1 100 Continue\r\n\r\n"), ServerAction::Sleep(50),
                       ServerAction::Send(Head200("Content-Length: 2\r\n") + "ok"), ServerAction::HoldOpen()},
       true, "ok"},
      {"no status line, lf", {ServerAction::Send("12345\n"), ServerAction::Close()}, true, "12345\r\n"},
      {"no status line, cr", {ServerAction::Send("12345\r"), ServerAction::Close()}, true, "12345\r\n"},
      {"no status line, lf cr", {ServerAction::Send("2.5\n\r"), ServerAction::Close()}, true, "2.5\r\n"},
      {"body of exactly 1 MiB", {ServerAction::Send(Head200() + mib), ServerAction::Close()}, true, mib},
      {"trickle: each wait is shorter than the time-out",
       {ServerAction::Send("HTTP/1.0 200 OK\r\n"), ServerAction::Sleep(300), ServerAction::Send("\r\na"),
        ServerAction::Sleep(300), ServerAction::Send("b"), ServerAction::Sleep(300), ServerAction::Send("c"),
        ServerAction::Sleep(300), ServerAction::Close()},
       true, "abc", 1000},

      {"short body", {ServerAction::Send(Head200("Content-Length: 10\r\n") + "short"), ServerAction::Close()}, false},
      {"reset inside a length-framed body",
       {ServerAction::Send(Head200("Content-Length: 10\r\n") + "short"), ServerAction::Reset()}, false},
      {"reset inside a chunked body",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "5\r\nab"), ServerAction::Reset()}, false},
      {"chunked without the zero chunk",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "2\r\nab\r\n"), ServerAction::Close()}, false},
      {"chunk size FFFFFFFFFFFFFFFF",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "FFFFFFFFFFFFFFFF\r\n" + std::string(1000, 'x')),
        ServerAction::Close()},
       false},
      {"silence before the head", {ServerAction::HoldOpen()}, false, "", 300},
      {"silence inside the body",
       {ServerAction::Send(Head200("Content-Length: 10\r\n") + "short"), ServerAction::HoldOpen()}, false, "", 300},
      {"silence in a body that runs to the close", {ServerAction::Send(Head200() + "abc"), ServerAction::HoldOpen()},
       false, "", 300},
      {"closed before the empty line", {ServerAction::Send("HTTP/1.0 200 OK\r\nServer: x\r\n"), ServerAction::Close()},
       false},
      {"closed without a byte", {ServerAction::Close()}, false},
      {"1 MiB header line",
       {ServerAction::Send("HTTP/1.0 200 OK\r\nX: " + mib + "\r\n\r\nbody"), ServerAction::Close()}, false},
      {"body above 1 MiB", {ServerAction::Send(Head200() + mib + "!"), ServerAction::Close()}, false},
      {"length above 1 MiB",
       {ServerAction::Send(Head200("Content-Length: 1048577\r\n") + mib + "!"), ServerAction::HoldOpen()}, false},
      {"404", {ServerAction::Send(LoopbackServer::Response(404, "not here")), ServerAction::Close()}, false},
      {"500", {ServerAction::Send(LoopbackServer::Response(500, "broken")), ServerAction::Close()}, false},
      {"201", {ServerAction::Send(LoopbackServer::Response(201, "made")), ServerAction::Close()}, false},
      {"204, server keeps the connection open", {ServerAction::Send("HTTP/1.1 204 No Content\r\n\r\n"),
                                                 ServerAction::HoldOpen()},
       false},
      {"304, server keeps the connection open", {ServerAction::Send("HTTP/1.1 304 Not Modified\r\n\r\n"),
                                                 ServerAction::HoldOpen()},
       false},
      {"status word not a number", {ServerAction::Send("HTTP/1.0 OK\r\n\r\nbody"), ServerAction::Close()}, false},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const std::string&) { return c.script; });
    TMemoryStream stream;
    const std::string before = "untouched";
    // The stream starts with the 9 bytes "untouched" and its position at their end.
    stream.Write(before.data(), before.size());
    const bool ok = FetchToStream(server.Url("/app/update.ini"), stream, Quick(c.read_timeout_ms));
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      // The body is written from the start; the stream was empty in real use.
      const std::string expected = c.body.size() >= before.size() ? c.body : c.body + before.substr(c.body.size());
      EXPECT_EQ(Printable(stream.Data()), Printable(expected));
      EXPECT_EQ(stream.Position(), c.body.size());
    } else {
      // A failed retrieval also keeps the position at 9.
      EXPECT_EQ(stream.Data(), before) << "a failed retrieval leaves the stream untouched";
      EXPECT_EQ(stream.Position(), before.size());
    }
    EXPECT_EQ(server.RequestCount(), 1u);
    // The client closes its end on every path, so a server still holding on sees it.
    EXPECT_TRUE(server.WaitForIdle(5000)) << "the connection was left open";
  }
}

TEST(FetchToStream, FillsAnEmptyStreamWithExactlyTheBody) {
  LoopbackServer server;
  server.Serve("/app/update.ini", "[DEFAULT]\nVersion=3.1\n");
  TMemoryStream stream;
  ASSERT_TRUE(FetchToStream(server.Url("/app/update.ini"), stream, Quick(5000)));
  // Starting empty, the stream holds exactly the body, which keeps its own LF line ends.
  EXPECT_EQ(stream.Data(), "[DEFAULT]\nVersion=3.1\n");
}

TEST(FetchToStream, DoesNotFollowARedirect) {
  LoopbackServer server;
  server.Route("/app/update.ini",
               {ServerAction::Send(LoopbackServer::Response(302, "moved", "Location: /elsewhere\r\n")),
                ServerAction::Close()});
  server.Serve("/elsewhere", "followed");
  server.Serve("/after", "after");
  TMemoryStream stream;
  EXPECT_FALSE(FetchToStream(server.Url("/app/update.ini"), stream, Quick(5000)));
  // The redirect counts as a failure and leaves the stream empty.
  EXPECT_EQ(stream.Size(), 0u);
  // A later request is recorded after anything the first retrieval could have caused.
  ASSERT_TRUE(FetchToStream(server.Url("/after"), stream, Quick(5000)));
  const auto requests = server.Requests();
  // Exactly two requests, and no request for "/elsewhere", show the redirect was not followed.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/app/update.ini");
  EXPECT_EQ(requests[1].target, "/after");
}

TEST(FetchToStream, RejectsOtherSchemesWithoutConnecting) {
  LoopbackServer server;
  server.Serve("/after", "after");
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  // An ftp URL and a URL with no scheme at all, both aimed at the live server.
  for (const std::string url : {"ftp://" + authority + "/a", authority + "/app/update.ini"}) {
    SCOPED_TRACE(url);
    TMemoryStream stream;
    EXPECT_FALSE(FetchToStream(url, stream, Quick(5000)));
  }
  TMemoryStream stream;
  ASSERT_TRUE(FetchToStream(server.Url("/after"), stream, Quick(5000)));
  // The one connection counted is the final plain-http fetch; neither refused URL reached the
  // server.
  EXPECT_EQ(server.ConnectionCount(), 1u) << "only the plain http retrieval may connect";
}

TEST(FetchToStream, FailsWhenTheConnectionIsRefused) {
  TMemoryStream stream;
  // ClosedPort gives a port with no listener, so the connect is refused and the stream stays
  // empty.
  EXPECT_FALSE(FetchToStream("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/app/update.ini", stream, Quick(5000)));
  EXPECT_EQ(stream.Size(), 0u);
}

// The observer sees every exchange once, with what a publisher needs to tell them apart.
TEST(FetchToStream, TellsTheObserverStatusLineAndSize) {
  LoopbackServer server;
  // "/ok" serves "1.6\r\n", 5 bytes, the size the observer must report.
  server.Serve("/ok", "1.6\r\n");
  server.Serve("/missing", "<html>gone</html>", 404);
  server.Route("/cut", {ServerAction::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), ServerAction::Close()});
  struct Case {
    std::string url;
    bool success;
    std::string status_line;
    uint64_t bytes;
    std::string failure_prefix;
  };
  // body_bytes counts what arrived even on failure: 17 for the 404 page, 3 of the announced 10 for
  // "/cut", and 0 where no exchange took place.
  const Case cases[] = {
      {server.Url("/ok"), true, "HTTP/1.0 200 OK", 5, ""},
      {server.Url("/missing"), false, "HTTP/1.0 404 Not Found", 17, "status is not 200"},
      {server.Url("/cut"), false, "HTTP/1.1 200 OK", 3, "body incomplete"},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", false, "", 0, "cannot connect"},
      {"ftp://127.0.0.1/x", false, "", 0, "not an http:// or https:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<HttpExchange> seen;
    HttpOptions options = Quick(5000);
    // Captures `seen` by reference, so each call of the observer adds to this case's own list.
    options.observer = [&](const HttpExchange& x) { seen.push_back(x); };
    TMemoryStream stream;
    EXPECT_EQ(FetchToStream(c.url, stream, options), c.success);
    // Exactly one call per retrieval, for success and for every kind of failure.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, c.url);
    EXPECT_EQ(seen[0].success, c.success);
    EXPECT_EQ(seen[0].status_line, c.status_line);
    EXPECT_EQ(seen[0].body_bytes, c.bytes);
    // Compares only the start of the failure text; an empty prefix matches anything, and the next
    // check then requires the text to be empty on success.
    EXPECT_EQ(seen[0].failure.substr(0, c.failure_prefix.size()), c.failure_prefix);
    EXPECT_EQ(seen[0].failure.empty(), c.success);
  }
}

TEST(FetchToStream, FailsWhenTheHostCannotBeResolved) {
  TMemoryStream stream;
  // ".invalid" is reserved: no resolver may answer it.
  EXPECT_FALSE(FetchToStream("http://no-such-host.invalid/app/update.ini", stream, Quick(5000)));
  EXPECT_EQ(stream.Size(), 0u);
}

// ---------------------------------------------------------------------------------
// FetchToFile.

class FetchToFileTest : public ::testing::Test {
 protected:
  // Two random_device values make the folder name, so concurrent test runs do not share a folder.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tolvik-http-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code form never throws, so a failed removal cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  static void WriteBytes(const std::string& path, const std::string& bytes) {
    // Binary and truncating, so the file holds exactly `bytes`, NUL and 0xFF included.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as binary bytes, without any line-end translation.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Listing() const { return test::FileNames(dir_); }

  fs::path dir_;
};

TEST_F(FetchToFileTest, ReplacesTheTargetOnSuccess) {
  struct Case {
    const char* name;
    bool existing;
    ServerScript script;
    std::string body;
  };
  // Each case is either a fresh target or a longer old file, showing nothing of the old file's
  // tail survives; HoldOpen cases must finish from their framing alone, and a response with no
  // status line stores "abc\r\n".
  const std::vector<Case> cases = {
      {"new file", false, {ServerAction::Send(LoopbackServer::Response(200, "new body")), ServerAction::Close()},
       "new body"},
      {"replaces a longer file", true,
       {ServerAction::Send(LoopbackServer::Response(200, "short")), ServerAction::HoldOpen()}, "short"},
      {"chunked", true,
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n"),
        ServerAction::HoldOpen()},
       "abcd"},
      {"empty body, length 0", true, {ServerAction::Send(LoopbackServer::Response(200, "")), ServerAction::HoldOpen()},
       ""},
      {"empty body to the close", false, {ServerAction::Send(Head200()), ServerAction::Close()}, ""},
      {"no status line", true, {ServerAction::Send("abc\n"), ServerAction::Close()}, "abc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = PathOf("tolvik.en.po");
    std::error_code ec;
    // The error_code form ignores a missing target, so a "new file" case starts without one
    // whatever the case before left.
    fs::remove(target, ec);
    if (c.existing) WriteBytes(target, "old content that is longer than any new one");
    LoopbackServer server([&](const std::string&) { return c.script; });
    EXPECT_TRUE(FetchToFile(server.Url("/app/tolvik.en.po"), target, Quick(5000)));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(Printable(ReadBytes(target)), Printable(c.body));
    // The target alone remains, so no temporary file is left after a success.
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.en.po"});
  }
}

TEST_F(FetchToFileTest, FailedExchangeLeavesTheTargetByteForByte) {
  // The s suffix keeps the embedded NUL, and the 0xFF byte checks the file is compared as raw
  // bytes.
  const std::string old_bytes = "old\r\n\0bytes\xff"s;
  // Covers a short body, a reset at 70000 of 100000 announced bytes, a chunked body with no zero
  // chunk, silence inside the body, and statuses 404 and 204.
  std::vector<FetchCase> cases = {
      {"short body",
       {ServerAction::Send(Head200("Content-Length: 100\r\n") + std::string(50, 'x')), ServerAction::Close()}, false},
      {"reset inside the body",
       {ServerAction::Send(Head200("Content-Length: 100000\r\n") + std::string(70000, 'x')), ServerAction::Reset()},
       false},
      {"chunked without the zero chunk",
       {ServerAction::Send(Head200("Transfer-Encoding: chunked\r\n") + "2\r\nab\r\n"), ServerAction::Close()}, false},
      {"silence inside the body",
       {ServerAction::Send(Head200("Content-Length: 10\r\n") + "abc"), ServerAction::HoldOpen()}, false, "", 300},
      {"404", {ServerAction::Send(LoopbackServer::Response(404, "not found")), ServerAction::Close()}, false},
      {"204", {ServerAction::Send("HTTP/1.0 204 No Content\r\n\r\n"), ServerAction::Close()}, false},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = PathOf("tolvik.exe");
    WriteBytes(target, old_bytes);
    LoopbackServer server([&](const std::string&) { return c.script; });
    bool stored = true;
    // `stored` starts true, so a throw, which leaves it unassigned, still fails the next check as
    // well as this one.
    EXPECT_NO_THROW(stored = FetchToFile(server.Url("/app/tolvik.exe"), target, Quick(c.read_timeout_ms)));
    EXPECT_FALSE(stored);
    EXPECT_EQ(Printable(ReadBytes(target)), Printable(old_bytes));
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.exe"});
    // Each failure happened after a real exchange, not before connecting.
    EXPECT_EQ(server.RequestCount(), 1u);
  }
  // Failures before any exchange.
  const std::string target = PathOf("tolvik.exe");
  for (const std::string url : {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/app/tolvik.exe",
                                "https://127.0.0.1/app/tolvik.exe"s}) {
    SCOPED_TRACE(url);
    bool stored = true;
    EXPECT_NO_THROW(stored = FetchToFile(url, target, Quick(5000)));
    EXPECT_FALSE(stored);
    EXPECT_EQ(ReadBytes(target), old_bytes);
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.exe"});
  }
}

TEST_F(FetchToFileTest, MissingFolderRaisesAfterTheExchange) {
  LoopbackServer server;
  server.Serve("/app/tolvik.po", "msgid \"\"\n");
  // The languages folder does not exist and is never created.
  const std::string target = PathOf("languages/tolvik.po");
  try {
    // The exchange runs first; the create error is raised only when the body is stored.
    FetchToFile(server.Url("/app/tolvik.po"), target, Quick(5000));
    ADD_FAILURE() << "no error raised";
  } catch (const EFCreateError& e) {
    // The message quotes the target path exactly as given.
    EXPECT_EQ(e.Message(), "Unable to create file \"" + target + "\"");
  }
  EXPECT_EQ(server.RequestCount(), 1u) << "the exchange takes place first";
  EXPECT_FALSE(fs::exists(dir_ / "languages")) << "no folder is created";
  EXPECT_TRUE(Listing().empty());
}

TEST_F(FetchToFileTest, MissingFolderWithAFailedExchangeRaisesNothing) {
  LoopbackServer server([](const std::string&) {
    return ServerScript{ServerAction::Send(Head200("Content-Length: 10\r\n") + "abc"), ServerAction::Close()};
  });
  bool stored = true;
  // The 10-byte length is cut off after 3 bytes, so the exchange fails and no create is tried, so
  // nothing is raised.
  EXPECT_NO_THROW(stored = FetchToFile(server.Url("/app/tolvik.po"), PathOf("languages/tolvik.po"), Quick(5000)));
  EXPECT_FALSE(stored);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(FetchToFileTest, TargetThatIsAFolderRaisesAndStays) {
  LoopbackServer server;
  server.Serve("/app/tolvik.exe", "MZ...");
  const std::string target = PathOf("tolvik.exe");
  fs::create_directory(target);
  // A folder in place of the target raises the create error and is left standing, with nothing
  // added beside it.
  EXPECT_THROW(FetchToFile(server.Url("/app/tolvik.exe"), target, Quick(5000)), EFCreateError);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.exe"});
}

TEST_F(FetchToFileTest, StreamsALargeBody) {
  // 20 MB of a pattern that no shifted or repeated piece could reproduce.
  std::string body(20 * 1000 * 1000, '\0');
  // The xorshift32 generator with shifts 13, 17 and 5; its nonzero seed keeps the state from ever
  // reaching zero, and each byte is the low 8 bits of the state.
  uint32_t x = 2463534242u;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  struct Case {
    const char* name;
    std::string head;
  };
  // The same 20 MB body framed by length and to the close.
  for (const Case& c : {Case{"length", Head200("Content-Length: " + std::to_string(body.size()) + "\r\n")},
                        Case{"to close", Head200()}}) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const std::string&) {
      return ServerScript{ServerAction::Send(c.head), ServerAction::Send(body), ServerAction::Close()};
    });
    const std::string target = PathOf("tolvik.exe");
    WriteBytes(target, "old");
    // A 30000 ms read time-out leaves room for a long single wait.
    EXPECT_TRUE(FetchToFile(server.Url("/app/tolvik.exe"), target, Quick(30000)));
    const std::string written = ReadBytes(target);
    EXPECT_EQ(written.size(), body.size());
    // Comparing with == under EXPECT_TRUE keeps a failure from printing two 20 MB strings.
    EXPECT_TRUE(written == body) << "content differs";
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.exe"});
  }
}

}  // namespace
}  // namespace tolvik
