#ifndef VARNIX_SIM_CONTROL_CONTROL_PROTOCOL_H
#define VARNIX_SIM_CONTROL_CONTROL_PROTOCOL_H

// How varnix-device (and the test kit) reach varnix-navsim's control model:
// one request per connection to the control socket (control_paths.h). The
// request is the operation's words, each ended by a zero byte, after which
// the client ends its side; the answer is one line, "STATUS TEXT\n", STATUS
// being the operation's EControlStatus. Requests are bounded (KMaxRequest
// bytes, KRequestTimeoutMs to arrive).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_command.h"

namespace varnix {
namespace sim {

const size_t KMaxControlRequest = (16u << 20) + 65536;  // a recorded drive and the words
const int KControlRequestTimeoutMs = 10000;

std::string EncodeControlRequest(const std::vector<std::string>& words);
// False when the bytes are not words ended by zero bytes.
bool DecodeControlRequest(const std::string& bytes, std::vector<std::string>* words);
std::string EncodeControlAnswer(const TControlAnswer& answer);
bool DecodeControlAnswer(const std::string& line, TControlAnswer* answer);

// Sends the words to the simulator of the host root and gives its answer;
// EControlNoSimulator with the reason when none answers within timeoutMs.
TControlAnswer AskSimulator(const std::vector<std::string>& words, int timeoutMs);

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

// Reads a whole regular file of at most `limit` bytes (a FIFO or a device
// is refused, never waited on); false with *problem.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* text, std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
