/*
 * Runs a headless Chromium as a child process and drives it with DevTools protocol messages over
 * two pipes. Start makes a throwaway profile, forks and execs the browser, then creates and
 * attaches to one page and enables the event domains it needs. Navigate, Evaluate and Screenshot
 * each send one command through Command, which reads until the answer with that command's id
 * arrives. Events read along the way pass through Note and stay in pendingEvents_, so AwaitEvent
 * can find one that came earlier. ReadMessage keeps partial input in received_ between calls.
 */
#include "headless_browser.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <openssl/evp.h>

#include "support/child_process.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {
namespace {

using nlohmann::json;

typedef std::chrono::steady_clock TClock;

// Clamped at zero because a negative timeout makes poll wait with no limit; ReadMessage treats
// zero as a passed deadline.
int MillisecondsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A pipe write may take only part of the bytes, so this loops until all are written; an
// interrupted write is retried, and any other failure or a zero-byte write gives false.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

// Tries each PATH entry in turn, splitting at ':' and appending "/chromium"; the first executable
// wins. With PATH unset, "/usr/bin/chromium" then "/bin/chromium" are tried. Because the loop runs
// while start <= size, a trailing ':' yields one more, empty entry, checked as "/chromium".
std::string HeadlessBrowser::FindChromium() {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/chromium";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool HeadlessBrowser::Start(int width, int height, std::string* problem) {
  std::string chromium = FindChromium();
  if (chromium.empty()) {
    *problem = "chromium is not installed (scripts/setup.sh installs it for the tests)";
    return false;
  }
  // mkdtemp fills in the Xs in place; profile_ is set at once so the destructor removes the
  // directory even if a later step fails.
  char pattern[] = "/tmp/varnix-chromium-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *problem = std::string("no profile directory: ") + strerror(errno);
    return false;
  }
  profile_ = pattern;
  int commands[2], answers[2];
  // Close-on-exec keeps the browser from inheriting these ends under their own numbers; the
  // child's copies made by dup2 at 3 and 4 lack the flag and so survive execv.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    *problem = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  std::vector<std::string> words = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                    "--disable-background-networking", "--disable-component-update",
                                    "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                                    "--user-data-dir=" + profile_, "--remote-debugging-pipe",
                                    "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  if (geteuid() == 0) words.push_back("--no-sandbox");  // the sandbox refuses to run as root
  words.push_back("about:blank");
  std::string log = profile_ + "/browser.log";
  pid_ = fork();
  if (pid_ < 0) {
    *problem = std::string("cannot fork: ") + strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // Descriptors 3 and 4 are the protocol's; its chatter goes to a log.
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd < 0 || dup2(logFd, 1) < 0 || dup2(logFd, 2) < 0) _exit(127);
    if (logFd > 2) close(logFd);
    // The ends are first copied to fresh numbers so that moving one onto 3 cannot close the other
    // before it reaches 4.
    int in = dup(commands[0]), out = dup(answers[1]);
    if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With answers[1] closed in the parent, a read on fromBrowser_ sees end of file once the browser
  // exits instead of waiting out the timeout.
  close(commands[0]);
  close(answers[1]);
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];

  // Sent browser-level since no page session exists yet; a null answer is the first sign that the
  // child never started.
  json target = Command("Target.createTarget", {{"url", "about:blank"}}, true);
  if (target.is_null()) {
    *problem = "the browser does not answer (its log: " + log + ")";
    return false;
  }
  json attached = Command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, true);
  if (attached.is_null()) {
    *problem = "cannot attach to the page";
    return false;
  }
  session_ = attached["sessionId"];
  // Events come only from enabled domains: Page for the load event Navigate waits on, Runtime, Log
  // and Network for what Note records.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) {
    if (Command(domain, json::object()).is_null()) {
      *problem = std::string("cannot ") + domain;
      return false;
    }
  }
  Command("Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  return true;
}

// Asks the browser to quit within 5 seconds, then waits up to 10 seconds for the child and 5 more
// if that fails, before closing the pipes and removing the profile.
HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    Command("Browser.close", json::object(), true, 5000);
    int status = 0;
    if (!ReapChild(pid_, &status, 10000)) ReapChild(pid_, &status, 5000);
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  if (!profile_.empty()) RemoveTree(profile_);
}

bool HeadlessBrowser::Navigate(const std::string& url, std::string* problem) {
  json answer = Command("Page.navigate", {{"url", url}});
  if (answer.is_null() || answer.contains("errorText")) {
    *problem = "cannot load " + url + (answer.is_null() ? "" : ": " + answer["errorText"].get<std::string>());
    return false;
  }
  // A matching event already in pendingEvents_, such as one read while Command waited for the
  // navigate answer, counts as well.
  if (!AwaitEvent("Page.loadEventFired", 20000)) {
    *problem = "no load event from " + url;
    return false;
  }
  return true;
}

json HeadlessBrowser::Evaluate(const std::string& expression) {
  json answer = Command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (answer.is_null() || answer.contains("exceptionDetails")) return nullptr;
  return answer["result"].value("value", json());
}

std::string HeadlessBrowser::Screenshot() {
  json answer = Command("Page.captureScreenshot", {{"format", "png"}});
  std::string png;
  if (answer.is_null() || !DecodeBase64(answer.value("data", ""), &png)) return "";
  return png;
}

// Ids rise by one per command, so an answer is matched by id alone; a late answer to an earlier
// timed-out command is skipped. An error answer gives null, while an answer without result gives
// an empty object, which callers take as success.
json HeadlessBrowser::Command(const std::string& method, const json& params, bool browserLevel, int timeoutMs) {
  if (toBrowser_ < 0) return nullptr;
  int id = nextId_++;
  json command = {{"id", id}, {"method", method}, {"params", params}};
  if (!browserLevel) command["sessionId"] = session_;
  if (!WriteAll(toBrowser_, command.dump() + std::string(1, '\0'))) return nullptr;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  json message;
  while (ReadMessage(&message, MillisecondsLeft(deadline))) {
    if (message.contains("id")) {
      if (message["id"] != id) continue;
      return message.contains("error") ? json() : message.value("result", json::object());
    }
    Note(message);
    pendingEvents_.push_back(message);
  }
  return nullptr;
}

// An event matches on its method and on its sessionId, read as "" when missing, equalling
// session_. Answers read here are dropped, as no command waits for them.
bool HeadlessBrowser::AwaitEvent(const std::string& method, int timeoutMs) {
  auto isIt = [&](const json& event) { return event.value("method", "") == method && event.value("sessionId", "") == session_; };
  for (const json& event : pendingEvents_) {
    if (isIt(event)) return true;
  }
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  json message;
  while (ReadMessage(&message, MillisecondsLeft(deadline))) {
    if (message.contains("id")) continue;
    Note(message);
    pendingEvents_.push_back(message);
    if (isIt(message)) return true;
  }
  return false;
}

// One read may bring several messages or part of one: with a whole message, its zero byte and the
// start of the next buffered, a call returns the first without reading and keeps the rest. Text
// that is not JSON is dropped and the search goes on.
bool HeadlessBrowser::ReadMessage(json* message, int timeoutMs) {
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t end = received_.find('\0');
    if (end != std::string::npos) {
      *message = json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      if (!message->is_discarded()) return true;
      continue;
    }
    struct pollfd ready = {fromBrowser_, POLLIN, 0};
    int left = MillisecondsLeft(deadline);
    if (left == 0 || poll(&ready, 1, left) <= 0) return false;
    char buffer[65536];
    ssize_t got = read(fromBrowser_, buffer, sizeof buffer);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

// Only uncaught exceptions, console calls of type error or assert, and log entries of level error
// become entries of errors_; each request's URL goes to requests_.
void HeadlessBrowser::Note(const json& event) {
  std::string method = event.value("method", "");
  const json& params = event.contains("params") ? event["params"] : json::object();
  if (method == "Runtime.exceptionThrown") {
    errors_.push_back("exception: " + params["exceptionDetails"].dump());
  } else if (method == "Runtime.consoleAPICalled") {
    std::string type = params.value("type", "");
    if (type == "error" || type == "assert") errors_.push_back("console." + type + ": " + params["args"].dump());
  } else if (method == "Log.entryAdded") {
    if (params["entry"].value("level", "") == "error") errors_.push_back("log: " + params["entry"].dump());
  } else if (method == "Network.requestWillBeSent") {
    requests_.push_back(params["request"].value("url", ""));
  }
}

// EVP_DecodeBlock yields three bytes per four characters, padding included, so the '=' count is
// cut off afterwards: 8 characters ending in "==" give 6 bytes, of which 4 are kept.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  std::string out(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return false;
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  *bytes = out;
  return true;
}

}  // namespace test
}  // namespace varnix
