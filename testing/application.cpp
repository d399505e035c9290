/*
 * Tests start a program through the device fixture and watch it. The constructor decides whether
 * the program needs an emulator and hands the fixture the write ends of two pipes. ReadSome splits
 * what the pipes deliver into lines, and WaitFor searches those lines from a cursor kept for each
 * stream. Signal, WaitForExit and the destructor end and reap the program. CallService sends one
 * request to a service and parses the numeric code and fields of its answer.
 */
#include "testing/application.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "varnix.h"

extern char** environ;

namespace varnix {
namespace testing {
namespace {

typedef std::chrono::steady_clock TClock;

// Microseconds on the monotonic clock, taken when a signal is sent, to time how long the program
// takes to end.
long long MonotonicMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Never negative, because poll waits without end for a negative timeout.
int MillisecondsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The test process's environment with the entries set or removed.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.push_back(*entry);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    for (size_t i = 0; i < entries.size();) {
      // Matching the name plus '=' keeps FOO from removing FOOBAR.
      if (entries[i].compare(0, name.size() + 1, name + "=") == 0) entries.erase(entries.begin() + static_cast<long>(i));
      else ++i;
    }
    if (change.find('=') != std::string::npos) entries.push_back(change);
  }
  return entries;
}

std::string FindOnPath(const std::string& program) {
  // A name with a slash is taken as a path. Otherwise each PATH directory is tried, an empty entry
  // meaning the current one, and a name not found is returned unchanged.
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

}  // namespace

bool IsDeviceProgram(const std::string& program) {
#if defined(__arm__)
  (void)program;
  // An ARM build runs device programs itself, so none needs an emulator.
  return false;
#else
  // The ELF identification bytes followed by e_type and e_machine, two bytes each; a shorter file
  // is not a device program.
  unsigned char header[EI_NIDENT + 4] = {};
  std::ifstream in(FindOnPath(program), std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  // Only 32-bit little-endian ELF files count.
  if (memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_CLASS] != ELFCLASS32 || header[EI_DATA] != ELFDATA2LSB)
    return false;
  int machine = header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8;  // e_machine, after e_type
  return machine == EM_ARM;
#endif
}

// The environment variable wins when set and not empty. Otherwise the text after the emulator
// setting in the toolchain file, up to the next ')', is split on white space:
// "set(CMAKE_CROSSCOMPILING_EMULATOR emu -L /x)" gives {"emu", "-L", "/x"}. With no setting there
// are no words.
std::vector<std::string> DeviceEmulator(const std::string& toolchainFile) {
  std::vector<std::string> words;
  const char* fromEnvironment = getenv("VARNIX_EMULATOR");
  std::string text;
  if (fromEnvironment != nullptr && *fromEnvironment != 0) {
    text = fromEnvironment;
  } else if (!toolchainFile.empty()) {
    std::ifstream in(toolchainFile);
    std::stringstream all;
    all << in.rdbuf();
    std::string file = all.str();
    const std::string setting = "set(CMAKE_CROSSCOMPILING_EMULATOR";
    size_t start = file.find(setting);
    if (start != std::string::npos) {
      start += setting.size();
      text = file.substr(start, file.find(')', start) - start);
    }
  }
  std::istringstream split(text);
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

// The fallback answers a missing or empty field, trailing characters such as "12x", and a value
// out of range.
int64_t TServiceReply::Integer(size_t i, int64_t fallback) const {
  if (i >= fields.size() || fields[i].empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(fields[i].c_str(), &end, 10);
  return *end != 0 || errno != 0 ? fallback : value;
}

TServiceReply CallService(const std::string& service, const std::string& call, const std::vector<std::string>& fields,
                          int timeoutMs, const std::string& caller) {
  TServiceReply reply;
  // A new endpoint is made for each call and deleted before returning; without one the reply keeps
  // its defaults.
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer(caller.c_str(), service.c_str(), -1);
  if (endpoint == nullptr) return reply;
  endpoint->SetReplyTimeout(timeoutMs);
  endpoint->NewRequest();
  bool added = endpoint->AddArgument(call.c_str()) >= 0;
  // AddArgument runs before the &&, so every field is still tried after one fails, but a single
  // failure cancels the send.
  for (const std::string& field : fields) added = endpoint->AddArgument(field.c_str()) >= 0 && added;
  MVarnixSession* session = added ? endpoint->Send() : nullptr;
  // -1 when nothing was sent, otherwise what AwaitReply reports; only 0 leads to parsing, with
  // field 0 as the code.
  reply.result = session == nullptr ? -1 : endpoint->AwaitReply(session, timeoutMs);
  if (reply.result == 0) {
    int32_t count = endpoint->arguments->Count();
    for (int32_t i = 1; i < count; ++i) reply.fields.push_back(endpoint->arguments->At(i));
    if (count == 0) {
      reply.result = -2;  // an answer without a field
    } else {
      std::string code = endpoint->arguments->At(0);
      char* end = nullptr;
      long value = strtol(code.c_str(), &end, 10);
      reply.code = !code.empty() && *end == 0 ? static_cast<int32_t>(value) : 1;  // not a code: no success either
    }
  }
  delete endpoint;
  return reply;
}

CApplication::CApplication(CDeviceFixture& device, const std::vector<std::string>& words,
                           const TApplicationOptions& options)
    : device_(device), stopTimeoutMs_(options.stopTimeoutMs) {
  // Each early return leaves problem_ set and no program started.
  if (words.empty()) {
    problem_ = "no program to start";
    return;
  }
  if (!device.Ready()) {
    problem_ = "no device: " + device.Problem();
    return;
  }
  // EAuto emulates only a program whose file is a 32-bit ARM executable.
  bool emulate = options.emulation == EEmulation::EAlways ||
                 (options.emulation == EEmulation::EAuto && IsDeviceProgram(words[0]));
  if (emulate) {
    // An emulator given in the options wins over both the environment and the toolchain file.
    command_ = options.emulator.empty() ? DeviceEmulator(options.toolchainFile) : options.emulator;
    if (command_.empty()) {
      problem_ = words[0] + " is built for the device and no emulator is known: set VARNIX_EMULATOR";
      return;
    }
  }
  command_.insert(command_.end(), words.begin(), words.end());
  int output[2], errors[2];
  // Close-on-exec keeps these descriptors from staying open across an exec.
  if (pipe2(output, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  if (pipe2(errors, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + strerror(errno);
    close(output[0]);
    close(output[1]);
    return;
  }
  pid_ = device.StartProgram(command_, Environment(options.environment), options.workingDirectory, output[1],
                             errors[1], &problem_);
  // This process's write ends are closed, so the read ends report end of file once no other holder
  // remains; otherwise ReadSome would never see a stream end.
  close(output[1]);
  close(errors[1]);
  streams_[EOutput] = output[0];
  streams_[EErrors] = errors[0];
  // On failure the read ends are closed and set to -1, so waits return false at once.
  if (pid_ <= 0) {
    pid_ = -1;
    for (int& stream : streams_) {
      close(stream);
      stream = -1;
    }
  }
}

// A program still running gets SIGTERM and the stop timeout, then SIGKILL and another wait.
CApplication::~CApplication() {
  if (Started() && !exit_.ended) {
    TExit ended = Stop(SIGTERM, stopTimeoutMs_);
    if (!ended.ended && Signal(SIGKILL)) WaitForExit(stopTimeoutMs_);
  }
  for (int stream : streams_)
    if (stream >= 0) close(stream);
}

// Returns false only when both streams are closed; a timeout or a poll error returns true with
// nothing read. Each ready stream is read once, up to 4096 bytes, and a line without its line feed
// waits in pending_: "ab\ncd" gives the line "ab" and keeps "cd".
bool CApplication::ReadSome(int waitMs) {
  struct pollfd readable[2];
  nfds_t count = 0;
  int which[2];
  for (int stream = 0; stream < 2; ++stream) {
    if (streams_[stream] < 0) continue;
    readable[count] = {streams_[stream], POLLIN, 0};
    which[count++] = stream;
  }
  if (count == 0) return false;
  int ready = poll(readable, count, waitMs);
  if (ready <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if (readable[i].revents == 0) continue;
    int stream = which[i];
    char buffer[4096];
    ssize_t got = read(streams_[stream], buffer, sizeof buffer);
    // An interrupted read is tried again on the next call.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // the stream ended: a last line without its line feed counts
      close(streams_[stream]);
      streams_[stream] = -1;
      if (!pending_[stream].empty()) lines_[stream].push_back(pending_[stream]);
      pending_[stream].clear();
      continue;
    }
    pending_[stream].append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending_[stream].find('\n')) != std::string::npos) {
      lines_[stream].push_back(pending_[stream].substr(0, end));
      pending_[stream].erase(0, end + 1);
    }
  }
  return true;
}

// Only lines after the last match on this stream are searched, and a match moves the cursor past
// it, so two waits for the same text need two lines. A failed wait leaves the cursor where it was,
// and a pattern that does not compile fails at once.
bool CApplication::WaitFor(EStream stream, const std::string& text, bool isPattern, int timeoutMs) {
  matched_.clear();
  regex_t pattern;
  if (isPattern && regcomp(&pattern, text.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  struct TFree {
    regex_t* pattern;
    ~TFree() {
      if (pattern != nullptr) regfree(pattern);
    }
  } freed = {isPattern ? &pattern : nullptr};
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  size_t looked = next_[stream];
  while (true) {
    for (; looked < lines_[stream].size(); ++looked) {
      const std::string& line = lines_[stream][looked];
      if (isPattern ? regexec(&pattern, line.c_str(), 0, nullptr, 0) == 0 : line.find(text) != std::string::npos) {
        matched_ = line;
        next_[stream] = looked + 1;
        return true;
      }
    }
    // Once a stream is closed and every line seen, the wait fails before the deadline; a timeout
    // of 0 checks only lines already read.
    if (streams_[stream] < 0 || TClock::now() >= deadline) return false;
    ReadSome(MillisecondsLeft(deadline));
  }
}

bool CApplication::WaitForLine(const std::string& text, int timeoutMs) { return WaitFor(EOutput, text, false, timeoutMs); }
bool CApplication::WaitForLineMatching(const std::string& pattern, int timeoutMs) {
  return WaitFor(EOutput, pattern, true, timeoutMs);
}
bool CApplication::WaitForErrorLine(const std::string& text, int timeoutMs) {
  return WaitFor(EErrors, text, false, timeoutMs);
}
bool CApplication::WaitForErrorLineMatching(const std::string& pattern, int timeoutMs) {
  return WaitFor(EErrors, pattern, true, timeoutMs);
}

// Takes in whatever is ready without waiting; a later read may add lines and move the vector.
const std::vector<std::string>& CApplication::OutputLines() {
  ReadSome(0);
  return lines_[EOutput];
}

const std::vector<std::string>& CApplication::ErrorLines() {
  ReadSome(0);
  return lines_[EErrors];
}

bool CApplication::Signal(int signalNumber) {
  if (!Started() || exit_.ended) return false;
  // The time is taken before sending, so stopMs includes delivery.
  long long at = MonotonicMicroseconds();
  if (device_.SignalProgram(pid_, signalNumber) != 0) return false;
  signalledAt_ = at;
  return true;
}

TExit CApplication::WaitForExit(int timeoutMs) {
  // Once the end is known it is kept and returned to every later call; a timeout returns it with
  // `ended` still false.
  if (!Started() || exit_.ended) return exit_;
  CDeviceFixture::TProgramEnd end;
  if (!device_.WaitForProgramEnd(pid_, timeoutMs, &end)) return exit_;
  exit_.ended = true;
  exit_.exitStatus = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
  exit_.signal = WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0;
  // Measured from the last signal sent, if there was one.
  if (signalledAt_ >= 0) exit_.stopMs = static_cast<double>(end.atMicroseconds - signalledAt_) / 1000.0;
  return exit_;
}

TExit CApplication::Stop(int signalNumber, int timeoutMs) {
  // Waits even when the signal could not be sent.
  Signal(signalNumber);
  return WaitForExit(timeoutMs);
}

TServiceReply CApplication::Call(const std::string& service, const std::string& call,
                                 const std::vector<std::string>& fields, int timeoutMs, const std::string& caller) {
  // Uses nothing of the application; this is the same as CallService.
  return CallService(service, call, fields, timeoutMs, caller);
}

}  // namespace testing
}  // namespace varnix
