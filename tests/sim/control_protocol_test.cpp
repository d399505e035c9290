// The control socket's requests: words and a replay's content as parts of
// their own, so that no byte of a file becomes a word; and what a face
// reads for a replay (a regular file only, never waited on).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_protocol.h"
#include "support/temp_root.h"

namespace varnix {
namespace sim {
namespace {

TEST(ControlProtocol, WordsAndContentComeBackByteForByte) {
  TControlRequest request;
  request.words = {"replay", "drive.nmea", "--speed-factor", "2", "", std::string("a\0b\nc", 5)};
  request.hasContent = true;
  request.content = std::string("$GPRMC\0--speed-factor\0" "100\0", 26);
  std::string bytes = EncodeControlRequest(request);
  EXPECT_EQ(bytes.compare(0, 19, "w6:replayw10:drive."), 0) << bytes;
  TControlRequest decoded;
  ASSERT_TRUE(DecodeControlRequest(bytes, &decoded));
  EXPECT_EQ(decoded.words, request.words);
  EXPECT_TRUE(decoded.hasContent);
  EXPECT_EQ(decoded.content, request.content);

  request.hasContent = false;
  request.content.clear();
  ASSERT_TRUE(DecodeControlRequest(EncodeControlRequest(request), &decoded));
  EXPECT_FALSE(decoded.hasContent);
  EXPECT_EQ(decoded.words.size(), 6u);
}

TEST(ControlProtocol, WhatIsNoRequestIsRefused) {
  const std::string cases[] = {
      "",
      std::string("car\0--stop\0", 11),  // the old form: words ended by zero bytes
      "c3:abc",                          // content without an operation
      "w3:car",                          // (taken)
      "w3:ca",                           // shorter than its length
      "w3car",                           // no colon
      "w:car",                           // no length
      "w03:car",                         // a leading zero
      "w-3:car",
      "w+3:car",
      "w 3:car",
      "w99999999999999999999:car",
      "w3:carX",  // a byte after the last part
      "w6:replayc1:xc1:y",  // two contents
      "w6:replayc1:xw1:z",  // a word after the content
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    TControlRequest request;
    EXPECT_EQ(DecodeControlRequest(bytes, &request), bytes == "w3:car");
  }
}

// A face reads a replay's file itself and sends its content; what is not a
// regular file is refused by its kind, at once, without being opened.
TEST(ControlProtocol, AReplayReadsOnlyARegularFileAndNeverWaitsOnOne) {
  test::TempRoot root;
  root.WriteFile("/drive.gpx", "<gpx/>");
  root.WriteFile("/empty.gpx", "");
  ASSERT_EQ(mkfifo(root("/fifo").c_str(), 0600), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = root("/sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink(root("/drive.gpx").c_str(), root("/link.gpx").c_str()), 0);
  struct TCase {
    std::string path;
    const char* says;  // "" when read
  };
  const TCase cases[] = {
      {root("/drive.gpx"), ""},
      {root("/link.gpx"), ""},
      {root("/empty.gpx"), ""},
      {root("/fifo"), "a FIFO, not a regular file"},
      {"/dev/null", "a device, not a regular file"},
      {"/dev/zero", "a device, not a regular file"},
      {root("/var"), "a directory, not a regular file"},
      {socketPath, "a socket, not a regular file"},
      {root("/missing.gpx"), "No such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    TControlRequest request;
    TControlAnswer refusal;
    auto start = std::chrono::steady_clock::now();
    bool read = PrepareControlRequest({"replay", c.path, "--speed-factor", "2"}, &request, &refusal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing waited on";
    EXPECT_EQ(read, *c.says == 0) << refusal.text;
    if (read) {
      EXPECT_TRUE(request.hasContent);
      EXPECT_EQ(request.content, c.path == root("/empty.gpx") ? "" : "<gpx/>");
      EXPECT_EQ(request.words.size(), 4u);
    } else {
      EXPECT_EQ(refusal.status, EControlRefused);
      EXPECT_EQ(refusal.text, "replay: cannot read " + c.path + ": " + c.says);
    }
  }
  close(listener);

  // The bound at its edge: 16 MiB are read, a byte more is not.
  root.WriteFile("/large.nmea", "");
  ASSERT_EQ(truncate(root("/large.nmea").c_str(), static_cast<off_t>(KMaxTrackBytes)), 0);
  TControlRequest large;
  TControlAnswer refused;
  ASSERT_TRUE(PrepareControlRequest({"replay", root("/large.nmea")}, &large, &refused)) << refused.text;
  EXPECT_EQ(large.content.size(), KMaxTrackBytes);
  large = TControlRequest();
  ASSERT_EQ(truncate(root("/large.nmea").c_str(), static_cast<off_t>(KMaxTrackBytes) + 1), 0);
  EXPECT_FALSE(PrepareControlRequest({"replay", root("/large.nmea")}, &large, &refused));
  EXPECT_EQ(refused.text, "replay: " + root("/large.nmea") + " is larger than 16777216 bytes");
  EXPECT_TRUE(large.content.empty());

  // Other operations carry no content; bad words are refused before any
  // file is looked at.
  TControlRequest request;
  TControlAnswer refusal;
  ASSERT_TRUE(PrepareControlRequest({"car", "--stop"}, &request, &refusal));
  EXPECT_FALSE(request.hasContent);
  EXPECT_FALSE(PrepareControlRequest({"replay", root("/fifo"), "--speed-factor", "0"}, &request, &refusal));
  EXPECT_NE(refusal.text.find("0.1 to 100"), std::string::npos) << refusal.text;
}

}  // namespace
}  // namespace sim
}  // namespace varnix
