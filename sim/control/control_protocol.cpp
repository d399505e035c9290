/*
 * Encodes and decodes the control protocol's length-prefixed request parts and one-line answers,
 * and carries the client's side of it. AskSimulator opens the control directory as a client,
 * connects through its descriptor, sends the encoded request, half-closes and reads one answer
 * line, all under a single deadline. The ready line is written with Quoted and read back with a
 * small flat-JSON reader, and ReadReadyFile also checks that the named process still exists.
 * PrepareControlRequest links the parts: it checks the words with the command parser and, for a
 * replay, reads the named file here with ReadWholeFile so that the request carries its bytes.
 */
#include "control_protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "base/host_root.h"
#include "control_paths.h"

namespace varnix {
namespace sim {
namespace {

typedef std::chrono::steady_clock TClock;

// JSON's escapes for the few texts of a ready line.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    // Control characters are dropped rather than escaped, so a tab or line end in a name vanishes
    // and the ready line stays one line; only quotes and backslashes get a backslash.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    quoted += c;
  }
  return quoted + "\"";
}

// The value of "name": in a flat JSON object of strings and numbers.
bool Member(const std::string& line, const std::string& name, std::string* value) {
  size_t at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return false;
  // Steps past the quote, the name, the quote and the colon: for "pid" found at 0 this gives 6,
  // the first byte of the value.
  at += name.size() + 3;
  value->clear();
  if (at < line.size() && line[at] == '"') {
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      *value += line[at];
    }
    // True only when the closing quote was found before the line ended.
    return at < line.size();
  }
  // An unquoted value, a number, runs to the next comma or closing brace: "pid":42} gives "42".
  size_t end = line.find_first_of(",}", at);
  if (end == std::string::npos) return false;
  *value = line.substr(at, end - at);
  return true;
}

}  // namespace

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // A deadline already passed gives 0, so poll returns at once and never waits without end as it
  // would with -1.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string EncodeControlRequest(const TControlRequest& request) {
  std::string bytes;
  // Words {"gps", "--lost"} become "w3:gpsw6:--lost"; the content, when there is one, is added
  // after them as a single "c" part.
  for (const std::string& word : request.words) bytes += "w" + std::to_string(word.size()) + ":" + word;
  if (request.hasContent) bytes += "c" + std::to_string(request.content.size()) + ":" + request.content;
  return bytes;
}

bool DecodeControlRequest(const std::string& bytes, TControlRequest* request) {
  *request = TControlRequest();
  size_t at = 0;
  while (at < bytes.size()) {
    char kind = bytes[at++];
    // Any letter other than w or c, or any part after a content part, fails, which keeps the
    // content single and last.
    if ((kind != 'w' && kind != 'c') || request->hasContent) return false;
    size_t digits = 0, length = 0;
    // At most ten digits are read; ten digits fail below, so a length stays under 10^9. "w06:"
    // fails on its leading zero.
    while (at + digits < bytes.size() && bytes[at + digits] >= '0' && bytes[at + digits] <= '9' && digits <= 9)
      length = length * 10 + static_cast<size_t>(bytes[at + digits++] - '0');
    // No leading zero, and at most as many bytes as there are.
    if (digits == 0 || digits > 9 || (digits > 1 && bytes[at] == '0')) return false;
    at += digits;
    // The length must fit in the bytes after the colon: for "w3:ab" the colon sits at 2, leaving 5
    // - 2 - 1 = 2 bytes, and 3 > 2 fails.
    if (at >= bytes.size() || bytes[at] != ':' || length > bytes.size() - at - 1) return false;
    ++at;
    if (kind == 'w') {
      request->words.push_back(bytes.substr(at, length));
    } else {
      request->hasContent = true;
      request->content = bytes.substr(at, length);
    }
    at += length;
  }
  // Empty bytes, or a content with no word, are refused: an operation needs at least one word.
  return !request->words.empty();
}

std::string EncodeControlAnswer(const TControlAnswer& answer) {
  std::string text = answer.text;
  // Line ends in the text become blanks, so the answer stays one line that the client can end at
  // its first "\n".
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return std::to_string(static_cast<int>(answer.status)) + " " + text + "\n";
}

bool DecodeControlAnswer(const std::string& line, TControlAnswer* answer) {
  // Accepts only one digit from 0 to 3, a blank and a final "\n"; "0 \n", at 3 bytes, is the
  // shortest answer and has an empty text.
  if (line.size() < 3 || line.back() != '\n' || line[1] != ' ' || line[0] < '0' || line[0] > '3') return false;
  answer->status = static_cast<EControlStatus>(line[0] - '0');
  answer->text = line.substr(2, line.size() - 3);
  return true;
}

TControlAnswer AskSimulator(const std::vector<std::string>& words, int timeoutMs) {
  TControlRequest request;
  request.words = words;
  return AskSimulator(request, timeoutMs);
}

// Fails with the parser's own refusal in *refusal when the words are no command.
bool PrepareControlRequest(const std::vector<std::string>& words, TControlRequest* request, TControlAnswer* refusal) {
  *request = TControlRequest();
  TControlCommand command;
  if (!ParseControlCommand(words, &command, refusal)) return false;
  request->words = words;
  if (command.operation != "replay") return true;
  std::string problem;
  // The file named by the first value is read on the client's side, at most KMaxTrackBytes, so the
  // simulator is sent bytes and never a file name.
  if (!ReadWholeFile(command.values[0], KMaxTrackBytes, &request->content, &problem)) {
    *refusal = {EControlRefused, "replay: " + problem};
    return false;
  }
  request->hasContent = true;
  return true;
}

TControlAnswer AskSimulator(const TControlRequest& controlRequest, int timeoutMs) {
  TControlAnswer answer;
  // Preset so that every early return through fail() reports EControlNoSimulator; only a decoded
  // answer replaces it.
  answer.status = EControlNoSimulator;
  std::string path = ControlSocketPath();
  auto fail = [&](const std::string& why) {
    answer.text = "no varnix-navsim answers for the root " + std::string(HostRoot()[0] != 0 ? HostRoot() : "/") +
                  " (" + why + ")";
    return answer;
  };
  CControlDirectory directory;
  std::string problem;
  struct sockaddr_un address;
  // The directory is opened as a client's, refused when other users may write it, and the socket's
  // address goes through its descriptor.
  if (!directory.OpenToUse(&problem) || !directory.SocketAddress(KControlSocketName, &address, &problem))
    return fail(problem);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + strerror(errno));
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    return fail(path + ": " + strerror(error));
  }
  // One deadline covers both the sending and the reading of the answer.
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  std::string request = EncodeControlRequest(controlRequest);
  size_t sent = 0;
  while (sent < request.size()) {
    struct pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) break;
    // MSG_NOSIGNAL turns a peer that has closed into an error here instead of a SIGPIPE.
    ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  // The half-close ends the request: the server takes only an end of stream as a complete request
  // and would otherwise wait out its own time-out.
  shutdown(fd, SHUT_WR);
  std::string received;
  // Reading stops at the first line end, at 64 MiB, at the deadline or at the end of the stream.
  while (received.find('\n') == std::string::npos && received.size() < (64u << 20)) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) break;
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t end = received.find('\n');
  // Only the first line is decoded; any bytes after it are ignored.
  if (end == std::string::npos || !DecodeControlAnswer(received.substr(0, end + 1), &answer)) {
    answer.status = EControlNoSimulator;
    return fail(received.empty() ? "no answer in time" : "an answer that is no control answer");
  }
  return answer;
}

std::string ReadyLine(const TReadyInfo& info) {
  return "{\"program\":" + Quoted(info.program) + ",\"pid\":" + std::to_string(info.pid) +
         ",\"view\":" + Quoted(info.view) + ",\"control\":" + Quoted(info.control) + "}\n";
}

bool ParseReadyLine(const std::string& line, TReadyInfo* info) {
  std::string pid;
  if (!Member(line, "program", &info->program) || !Member(line, "pid", &pid)) return false;
  // atol gives 0 for a pid that is no number, which the check below refuses.
  info->pid = static_cast<pid_t>(atol(pid.c_str()));
  // view and control are optional and stay empty when absent.
  Member(line, "view", &info->view);
  Member(line, "control", &info->control);
  return info->pid > 0;
}

bool ReadReadyFile(TReadyInfo* info) {
  CControlDirectory directory;
  std::string problem;
  if (!directory.OpenToUse(&problem)) return false;
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
  // refuses whatever is not a regular file.
  int fd = openat(directory.Descriptor(), KReadyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat file;
  if (fd >= 0 && (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))) {
    close(fd);
    return false;
  }
  if (fd < 0) return false;
  std::string line;
  char buffer[1024];
  ssize_t got;
  // Reads until a line end or about 4096 bytes.
  while (line.find('\n') == std::string::npos && line.size() < 4096 && (got = read(fd, buffer, sizeof buffer)) > 0)
    line.append(buffer, static_cast<size_t>(got));
  close(fd);
  line = line.substr(0, line.find('\n'));
  if (!ParseReadyLine(line, info)) return false;
  // Signal 0 only tests whether the process exists; EPERM means it does but belongs to another
  // user.
  return kill(info->pid, 0) == 0 || errno == EPERM;
}

namespace {

const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t limit, std::string* text, std::string* problem) {
  text->clear();
  struct stat named;
  // stat follows links, so a link to a regular file is read and one to a FIFO or a device is
  // refused before opening.
  if (stat(path.c_str(), &named) != 0) {
    *problem = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(named.st_mode)) {
    *problem = "cannot read " + path + ": " + FileKind(named.st_mode) + ", not a regular file";
    return false;
  }
  // O_NONBLOCK and O_NOCTTY keep the open harmless should the name have become something else
  // after the stat; the check below catches that.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // What was opened is what was looked at (not replaced in between).
  struct stat info;
  bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == named.st_dev && info.st_ino == named.st_ino;
  if (!good) *problem = "cannot read " + path + ": it changed while it was opened";
  // The size from fstat is checked before any byte is read.
  if (good && static_cast<size_t>(info.st_size) > limit) {
    *problem = path + " is larger than " + std::to_string(limit) + " bytes";
    good = false;
  }
  char buffer[65536];
  ssize_t got = 0;
  while (good && (got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *problem = "cannot read " + path + ": " + strerror(errno);
      good = false;
      break;
    }
    text->append(buffer, static_cast<size_t>(got));
    // A file that grows past the limit while it is read is refused as well.
    if (text->size() > limit) {
      *problem = path + " grew beyond " + std::to_string(limit) + " bytes while read";
      good = false;
    }
  }
  close(fd);
  // On any failure the text is cleared, so a caller never sees part of a file.
  if (!good) text->clear();
  return good;
}

}  // namespace sim
}  // namespace varnix
