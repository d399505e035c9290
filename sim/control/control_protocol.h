#ifndef VARNIX_SIM_CONTROL_CONTROL_PROTOCOL_H
#define VARNIX_SIM_CONTROL_CONTROL_PROTOCOL_H

// How varnix-device (and the test kit) reach varnix-navsim's control model:
// one request per connection to the control socket (control_paths.h). The
// request is a sequence of parts, each a letter, its length in decimal
// digits, ":" and that many bytes: "w" an operation's word, in order, then
// for a replay one "c", the recorded drive's content:
//
//   w6:replay w9:drive.gpx w14:--speed-factor w1:2 c1234:<?xml ...
//
// (without the blanks), after which the client ends its side. Every byte of
// a part is its own, zero bytes and line ends too, so no byte of a file can
// become a word. The answer is one line, "STATUS TEXT\n", STATUS being the
// operation's EControlStatus. Requests are bounded (KMaxControlRequest
// bytes, KControlRequestTimeoutMs to arrive).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_command.h"

namespace varnix {
namespace sim {

const size_t KMaxControlRequest = (16u << 20) + 65536;  // a recorded drive and the words
const int KControlRequestTimeoutMs = 10000;

std::string EncodeControlRequest(const TControlRequest& request);
// False when the bytes are not such parts: at least one word, at most one
// content and that one last, nothing after the last part.
bool DecodeControlRequest(const std::string& bytes, TControlRequest* request);
std::string EncodeControlAnswer(const TControlAnswer& answer);
bool DecodeControlAnswer(const std::string& line, TControlAnswer* answer);

// Sends the words to the simulator of the host root and gives its answer;
// EControlNoSimulator with the reason when none answers within timeoutMs.
TControlAnswer AskSimulator(const TControlRequest& request, int timeoutMs);
TControlAnswer AskSimulator(const std::vector<std::string>& words, int timeoutMs);

// The request for the words of a command line (varnix-device's, the kit's):
// checked with the operation table, and for a replay the file FILE read
// here, where its name means what the user meant (ReadWholeFile, at most
// KMaxTrackBytes). False with *refusal (EControlRefused) otherwise.
bool PrepareControlRequest(const std::vector<std::string>& words, TControlRequest* request, TControlAnswer* refusal);

// What a simulator's ready file (or --ready-fd line) tells: one line of
// JSON, {"program":...,"pid":...,"view":...,"control":...}.
struct TReadyInfo {
  std::string program;
  pid_t pid = 0;
  std::string view;     // "http://127.0.0.1:PORT/", "" without a view
  std::string control;  // the control socket's device path, "" without one
};
std::string ReadyLine(const TReadyInfo& info);
bool ParseReadyLine(const std::string& line, TReadyInfo* info);
// The ready file of the host root's navigator simulator, when it is there
// and its process lives.
bool ReadReadyFile(TReadyInfo* info);

// Milliseconds from now to the deadline, 0 once it has passed: a poll's
// time-out.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline);

// Reads a whole regular file of at most `limit` bytes; false with *problem.
// What is not a regular file (a FIFO, a device, a directory, a socket) is
// refused before it is opened, so that nothing blocks on it or starts
// because it was opened.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* text, std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
