#include "monitor_tool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/host_root.h"
#include "call_catalogue.h"
#include "call_tool.h"
#include "messaging/call_table.h"
#include "messaging/run_directory_watch.h"

namespace varnix {
namespace monitor {

const char KUsage[] =
    "Usage: varnix-monitor [--json] [--name NAME ...] [--call CALL ...]\n"
    "       varnix-monitor --help\n"
    "\n"
    "Watches the run-time directory /var/run/ below the host root (the\n"
    "environment variable VARNIX_ROOT; without it the device's own /var/run/)\n"
    "and prints every exchange of message files as it happens: calls to the\n"
    "navigator and calls between applications, decoded. It only reads: it\n"
    "never changes, creates or removes a file there.\n"
    "\n"
    "  --json       one JSON object per line instead of text\n"
    "  --name NAME  only exchanges in which NAME sends or receives (any letter\n"
    "               case); may be given more than once\n"
    "  --call CALL  only exchanges of this call (exactly as it travels); may be\n"
    "               given more than once\n"
    "  --help       this text\n"
    "\n"
    "One line per exchange, printed when the reply comes:\n"
    "  12:00:01.234 client -> VarnixNavigationServer pid 812 id 1\n"
    "    GetLocationInfoV01(latitude=52090000, longitude=5120000)\n"
    "    = 0 {latitude=52090000, ..., street=\"Main Street\", ...} in 1.2 ms\n"
    "(on one line): time, sender -> receiver, process id, message id, the call\n"
    "and its fields, then the reply's code, its fields and the time the reply\n"
    "took. Fields of the navigator's calls are named as in varnix-call --list;\n"
    "those of other calls are shown in order. With --json:\n"
    "  {\"time\":\"12:00:01.234\",\"from\":\"client\",\"to\":\"VarnixNavigationServer\",\n"
    "   \"pid\":812,\"id\":1,\"call\":\"GetLocationInfoV01\",\n"
    "   \"request\":{\"latitude\":52090000,\"longitude\":5120000},\"code\":0,\n"
    "   \"reply\":{\"latitude\":52090000,...},\"ms\":1.2}\n"
    "request and reply are objects of named fields for the navigator's calls\n"
    "(integers as numbers) and arrays of texts for other calls.\n"
    "\n"
    "A request whose reply has not come is printed when the monitor stops,\n"
    "with \"code\", \"reply\" and \"ms\" null (text: \"no reply\"); a reply whose\n"
    "request it did not see is printed with \"call\" and \"request\" null. The\n"
    "exchange is fast: a message file removed before it could be read is\n"
    "counted, and a request whose reply was so removed is printed when that\n"
    "reply comes, with \"code\", \"reply\" and \"ms\" null (text: \"= (reply not\n"
    "seen)\"). On SIGINT or SIGTERM it prints the requests still open and, on\n"
    "standard error, how many exchanges it printed and how many files it\n"
    "missed, and exits with status 0. The line \"varnix-monitor: watching ...\"\n"
    "on standard error tells that it has started.\n"
    "\n"
    "Exit status: 0; 1 when the directory cannot be watched; 2 on a bad\n"
    "command line.\n";

namespace {

volatile sig_atomic_t gStop = 0;
void OnStopSignal(int) { gStop = 1; }

double MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string WallClock() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

bool IsInteger(const std::string& text) {
  int value;
  return calltool::ParseInteger(text, &value);
}

std::string Key(const std::string& requester, const std::string& responder, uint32_t pid, uint32_t id) {
  return requester + "." + responder + "." + std::to_string(pid) + "." + std::to_string(id);
}

// The names and integer flags of a catalogue call's request or reply fields
// (after the name or code); empty for calls outside the catalogue.
struct TFieldNames {
  std::vector<std::string> names;
  std::vector<bool> integers;
};

TFieldNames RequestNames(const TNavigatorCall& call) {
  TFieldNames fields;
  for (size_t n = 0; call.request[n] != 0; ++n) {
    fields.names.push_back(call.fields[n].name);
    fields.integers.push_back(call.request[n] == 'i');
  }
  return fields;
}

TFieldNames ReplyNames(const TNavigatorCall& call, size_t count) {
  TFieldNames fields;
  if (call.layout != nullptr) {
    for (int32_t i = 0; i < call.layout->count; ++i) {
      fields.names.push_back(call.layout->fields[i].name);
      fields.integers.push_back(call.layout->fields[i].type == EFieldInteger);
    }
  } else if (call.shape == EReplyCoordinateList || call.shape == EReplyTextList) {
    fields.names.push_back("count");
    fields.integers.push_back(true);
    for (size_t i = 1; i < count; ++i) {
      fields.names.push_back("item " + std::to_string(i));
      fields.integers.push_back(call.shape == EReplyCoordinateList);
    }
  }
  return fields;
}

std::vector<std::string> Tail(const std::vector<std::string>& fields) {
  return fields.empty() ? fields : std::vector<std::string>(fields.begin() + 1, fields.end());
}

bool IsList(const TNavigatorCall* call, bool request) {
  return call != nullptr && !request && (call->shape == EReplyCoordinateList || call->shape == EReplyTextList);
}

// A list reply's fields after the code: {"count":2,"items":[[1,2],[3,4]]}
// or {"count":2,"items":["a","b"]}; as text count=2, items=[(1, 2), (3, 4)].
std::string ListFields(const TNavigatorCall& call, const std::vector<std::string>& fields, bool json) {
  bool pairs = call.shape == EReplyCoordinateList;
  const char* separator = json ? "," : ", ";
  std::string items;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string value = pairs && IsInteger(fields[i]) ? fields[i] : calltool::JsonText(fields[i]);
    bool opens = pairs && i % 2 == 1, closes = pairs && (i % 2 == 0 || i + 1 == fields.size());
    if (i > 1) items += separator;
    items += (opens ? (json ? "[" : "(") : "") + value + (closes ? (json ? "]" : ")") : "");
  }
  std::string count = fields.empty() ? "null" : IsInteger(fields[0]) ? fields[0] : calltool::JsonText(fields[0]);
  if (json) return "{\"count\":" + count + ",\"items\":[" + items + "]}";
  return "count=" + count + ", items=[" + items + "]";
}

// Fields as JSON: named for a catalogue call, an array of texts otherwise.
std::string FieldsJson(const TNavigatorCall* call, bool request, const std::vector<std::string>& fields) {
  if (IsList(call, request)) return ListFields(*call, fields, true);
  if (call != nullptr) {
    TFieldNames names = request ? RequestNames(*call) : ReplyNames(*call, fields.size());
    return calltool::NamedFieldsJson(names.names, names.integers, fields);
  }
  std::string json = "[";
  for (size_t i = 0; i < fields.size(); ++i) json += std::string(i > 0 ? "," : "") + calltool::JsonText(fields[i]);
  return json + "]";
}

// Fields as text: name=value for a catalogue call, values alone otherwise;
// texts quoted.
std::string FieldsText(const TNavigatorCall* call, bool request, const std::vector<std::string>& fields) {
  if (IsList(call, request)) return ListFields(*call, fields, false);
  TFieldNames names;
  if (call != nullptr) names = request ? RequestNames(*call) : ReplyNames(*call, fields.size());
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    bool integer = i < names.integers.size() && names.integers[i] && IsInteger(fields[i]);
    if (i > 0) text += ", ";
    if (i < names.names.size()) text += names.names[i] + "=";
    text += integer ? fields[i] : calltool::JsonText(fields[i]);
  }
  return text;
}

const TNavigatorCall* CallOf(const TExchange& exchange) {
  return exchange.requestSeen && !exchange.request.empty() ? FindNavigatorCall(exchange.request[0].c_str())
                                                           : nullptr;
}

std::string Milliseconds(double ms) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

}  // namespace

std::string ParseCommandLine(int argc, const char* const* argv, TOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help") {
      options->help = true;
    } else if (option == "--json") {
      options->json = true;
    } else if (option == "--name" || option == "--call") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) return option + " needs a value";
      (option == "--name" ? options->names : options->calls).push_back(argv[++i]);
    } else {
      return "unknown argument " + option + " (see --help)";
    }
  }
  return "";
}

bool ParseFileName(const std::string& name, TFileName* file) {
  size_t kindAt = name.rfind('.');
  if (kindAt == std::string::npos) return false;
  std::string kind = name.substr(kindAt + 1);
  if (kind != "message" && kind != "finished") return false;
  size_t idAt = name.rfind('.', kindAt - 1);
  if (idAt == std::string::npos || idAt == 0) return false;
  size_t pidAt = name.rfind('.', idAt - 1);
  if (pidAt == std::string::npos || pidAt == 0) return false;
  // The names may not hold a '.', so the first one ends the sender.
  size_t senderEnd = name.find('.');
  if (senderEnd >= pidAt || senderEnd == 0 || senderEnd + 1 == pidAt) return false;
  if (!ParseNumber(name.substr(pidAt + 1, idAt - pidAt - 1), &file->pid) ||
      !ParseNumber(name.substr(idAt + 1, kindAt - idAt - 1), &file->id))
    return false;
  file->sender = name.substr(0, senderEnd);
  file->receiver = name.substr(senderEnd + 1, pidAt - senderEnd - 1);
  file->marker = kind == "finished";
  return file->receiver.find('.') == std::string::npos;
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  std::vector<std::string> fields;
  size_t start = 0, bar;
  while ((bar = line.find('|', start)) != std::string::npos) {
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

std::string FormatText(const TExchange& e) {
  const TNavigatorCall* call = CallOf(e);
  std::string text = e.time + " " + e.from + " -> " + e.to + " pid " + std::to_string(e.pid) + " id " +
                     std::to_string(e.id) + " ";
  if (e.requestSeen && !e.request.empty())
    text += e.request[0] + "(" + FieldsText(call, true, Tail(e.request)) + ")";
  else
    text += "(request not seen)";
  if (!e.replySeen) return text + (e.replyMissed ? " = (reply not seen)" : " no reply");
  text += " = " + (e.reply.empty() ? std::string("(empty)") : e.reply[0]);
  std::vector<std::string> fields = Tail(e.reply);
  if (!fields.empty()) text += " {" + FieldsText(call, false, fields) + "}";
  if (e.ms >= 0) text += " in " + Milliseconds(e.ms) + " ms";
  return text;
}

std::string FormatJson(const TExchange& e) {
  const TNavigatorCall* call = CallOf(e);
  bool hasCall = e.requestSeen && !e.request.empty();
  std::string json = "{\"time\":" + calltool::JsonText(e.time) + ",\"from\":" + calltool::JsonText(e.from) +
                     ",\"to\":" + calltool::JsonText(e.to) + ",\"pid\":" + std::to_string(e.pid) +
                     ",\"id\":" + std::to_string(e.id) +
                     ",\"call\":" + (hasCall ? calltool::JsonText(e.request[0]) : "null") +
                     ",\"request\":" + (hasCall ? FieldsJson(call, true, Tail(e.request)) : "null");
  bool hasCode = e.replySeen && !e.reply.empty() && IsInteger(e.reply[0]);
  json += ",\"code\":" + (hasCode ? e.reply[0] : std::string("null"));
  json += ",\"reply\":" + (e.replySeen ? FieldsJson(call, false, Tail(e.reply)) : "null");
  json += ",\"ms\":" + (e.replySeen && e.ms >= 0 ? Milliseconds(e.ms) : std::string("null"));
  return json + "}";
}

CMonitor::CMonitor(const TOptions& options, FILE* out) : options_(options), out_(out) {
  CPathString path;
  directory_ = LocationPath(path, ELocationRun);
}

bool CMonitor::Wanted(const TExchange& e) const {
  if (!options_.names.empty()) {
    bool found = false;
    for (const std::string& name : options_.names)
      found = found || strcasecmp(name.c_str(), e.from.c_str()) == 0 || strcasecmp(name.c_str(), e.to.c_str()) == 0;
    if (!found) return false;
  }
  if (!options_.calls.empty()) {
    if (!e.requestSeen || e.request.empty()) return false;
    bool found = false;
    for (const std::string& call : options_.calls) found = found || call == e.request[0];
    if (!found) return false;
  }
  return true;
}

void CMonitor::Print(const TExchange& exchange) {
  if (!Wanted(exchange)) return;
  fprintf(out_, "%s\n", (options_.json ? FormatJson(exchange) : FormatText(exchange)).c_str());
  fflush(out_);
  ++printed_;
}

// Reads a message file whole; complete when it holds the zero byte that ends
// every message (the writer closes it only after that). False when it is
// gone already.
bool CMonitor::ReadMessage(const std::string& name, std::string* text, bool* complete) {
  auto held = held_.find(name);
  int fd = held != held_.end() ? held->second : open((directory_ + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    if (held != held_.end()) held_.erase(held);
    *complete = false;
    return true;
  }
  char buffer[4096];
  ssize_t n;
  for (off_t offset = 0; (n = pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n)
    text->append(buffer, static_cast<size_t>(n));
  *complete = text->find('\0') != std::string::npos;
  // What identifies the file is taken after the read: taken before, it could
  // be that of a file still empty whose whole text the read then got.
  if (fstat(fd, &info) != 0) *complete = false;
  if (held == held_.end() || *complete) {
    close(fd);
    if (held != held_.end()) held_.erase(held);
  }
  std::string identity = std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
                         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  if (*complete) {
    if (read_.size() > 4096) Forget();
    auto known = read_.find(name);
    if (known != read_.end() && known->second == identity) *complete = false;  // read already
    read_[name] = identity;
  }
  return true;
}

// A message file is opened as soon as it appears, before it is written: its
// reader may take and remove it a few microseconds after its marker comes.
void CMonitor::Hold(const std::string& name) {
  if (held_.count(name) != 0 || read_.count(name) != 0) return;
  if (held_.size() >= KMostHeld) DropGoneHeld();
  int fd = open((directory_ + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd >= 0) held_[name] = fd;
}

// Closes the held files that are gone from the directory without having been
// written whole (their writer gave up).
void CMonitor::DropGoneHeld() {
  for (auto entry = held_.begin(); entry != held_.end();) {
    struct stat info;
    if (stat((directory_ + entry->first).c_str(), &info) != 0) {
      close(entry->second);
      entry = held_.erase(entry);
    } else {
      ++entry;
    }
  }
}

void CMonitor::Take(const std::string& name) {
  TFileName file;
  if (!ParseFileName(name, &file)) return;
  if (!file.marker) Hold(name);
  std::string messageName = name;
  if (file.marker) {
    messageName = name.substr(0, name.size() - strlen("finished")) + "message";
    if (read_.count(messageName) != 0) return;  // its message was read when written
  }
  std::string text;
  bool complete = false;
  if (!ReadMessage(messageName, &text, &complete)) {
    // Taken by its reader before this monitor came to it: only the marker
    // says it was there.
    if (file.marker) MissedFile(file);
    return;
  }
  if (complete) {
    Handle(file, text);
  } else if (file.marker && held_.count(messageName) != 0) {
    // Its marker is there, so the message is as whole as it will ever be;
    // one without its end that is gone from the directory is lost.
    struct stat info;
    if (stat((directory_ + messageName).c_str(), &info) != 0) {
      close(held_[messageName]);
      held_.erase(messageName);
      MissedFile(file);
    }
  }
}

void CMonitor::Handle(const TFileName& file, const std::string& text) {
  std::vector<std::string> fields = SplitFields(text);
  double now = MonotonicMs();
  // A reply answers a request seen with the names swapped; a reply's first
  // field is its code, a request's the call's name.
  auto request = pending_.find(Key(file.receiver, file.sender, file.pid, file.id));
  bool isReply = request != pending_.end() || (!fields.empty() && IsInteger(fields[0]));
  if (!isReply) {
    // A request read only after its answer was printed without it (the
    // reports of one directory can come in any order after an overflow):
    // the exchange is printed already.
    if (missedKeys_.count(Key(file.sender, file.receiver, file.pid, file.id)) != 0) return;
    TPending& entry = pending_[Key(file.sender, file.receiver, file.pid, file.id)];
    if (entry.exchange.requestSeen) {  // the same name again: the first one never got its reply
      Print(entry.exchange);
      ++unanswered_;
    }
    entry.exchange = TExchange();
    entry.exchange.time = WallClock();
    entry.exchange.from = file.sender;
    entry.exchange.to = file.receiver;
    entry.exchange.pid = file.pid;
    entry.exchange.id = file.id;
    entry.exchange.requestSeen = true;
    entry.exchange.request = fields;
    entry.seenAt = now;
    return;
  }
  TExchange exchange;
  if (request != pending_.end()) {
    exchange = request->second.exchange;
    exchange.ms = now - request->second.seenAt;
    pending_.erase(request);
  } else {
    Missed(Key(file.receiver, file.sender, file.pid, file.id));  // its request was gone before it could be read
    exchange.time = WallClock();
    exchange.from = file.receiver;
    exchange.to = file.sender;
    exchange.pid = file.pid;
    exchange.id = file.id;
  }
  exchange.replySeen = true;
  exchange.reply = fields;
  Print(exchange);
}

// A message file that was gone before it could be read, counted once
// whether its marker or its answer told of it.
void CMonitor::Missed(const std::string& key) {
  if (missedKeys_.insert(key).second) ++missed_;
}

// A message file of which only its marker tells. When it answers a request
// seen, the exchange is printed now, its reply marked as not seen: the reply
// came, so the request is not one without a reply.
void CMonitor::MissedFile(const TFileName& file) {
  Missed(Key(file.sender, file.receiver, file.pid, file.id));
  auto request = pending_.find(Key(file.receiver, file.sender, file.pid, file.id));
  if (request == pending_.end()) return;
  request->second.exchange.replyMissed = true;
  Print(request->second.exchange);
  pending_.erase(request);
}

// Drops what it knows of files that are gone.
void CMonitor::Forget() {
  for (auto entry = read_.begin(); entry != read_.end();) {
    struct stat info;
    if (stat((directory_ + entry->first).c_str(), &info) != 0)
      entry = read_.erase(entry);
    else
      ++entry;
  }
}

void CMonitor::Rescan() {
  DIR* directory = opendir(directory_.c_str());
  if (directory == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(directory)) names.push_back(entry->d_name);
  closedir(directory);
  // Requests before answers, so that an answer finds its request.
  std::vector<std::pair<TFileName, std::string>> replies;
  std::map<std::string, std::string> present;
  for (const std::string& name : names) {
    TFileName file;
    if (!ParseFileName(name, &file) || file.marker) continue;
    std::string text;
    bool complete = false;
    if (ReadMessage(name, &text, &complete) && complete) {
      std::vector<std::string> fields = SplitFields(text);
      if (!fields.empty() && IsInteger(fields[0]))
        replies.emplace_back(file, text);
      else
        Handle(file, text);
    }
    if (read_.count(name) != 0) present[name] = read_[name];
  }
  for (const auto& reply : replies) Handle(reply.first, reply.second);
  read_.swap(present);  // forget files that are gone
}

void CMonitor::PrintPending() {
  for (auto& entry : pending_) {
    Print(entry.second.exchange);
    ++unanswered_;
  }
  pending_.clear();
}

int CMonitor::Run() {
  CRunDirectoryWatch watch;
  int32_t opened = watch.Open(CRunDirectoryWatch::EAppeared | CRunDirectoryWatch::EWritten);
  struct stat info;
  if (stat(directory_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fprintf(stderr, "varnix-monitor: %s is not a directory\n", directory_.c_str());
    return 1;
  }
  fprintf(stderr, "varnix-monitor: watching %s (%s)\n", directory_.c_str(),
          opened == 1 ? "kernel directory watch" : "every 100 ms");
  fflush(stderr);

  // Stop signals are let through only while waiting, so none is missed.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Rescan();  // what is there already
  while (!gStop) {
    while (const char* name = watch.NextName()) Take(name);
    if (watch.TakeMissed()) Rescan();
    struct pollfd entry = {watch.Descriptor(), POLLIN, 0};
    struct timespec tick = {0, KFallbackIntervalMs * 1000000L};
    int ready = ppoll(entry.fd >= 0 ? &entry : nullptr, entry.fd >= 0 ? 1 : 0, entry.fd >= 0 ? nullptr : &tick,
                      &waitMask);
    if (ready == 0 && entry.fd < 0) Rescan();
  }
  while (const char* name = watch.NextName()) Take(name);
  for (const auto& entry : held_) close(entry.second);
  held_.clear();
  PrintPending();
  fprintf(stderr,
          "varnix-monitor: stopped; %lu exchanges printed, %lu requests without a reply, %lu message files "
          "missed (taken by their reader before they could be read)\n",
          printed_, unanswered_, missed_);
  return 0;
}

int Main(int argc, const char* const* argv) {
  TOptions options;
  std::string problem = ParseCommandLine(argc, argv, &options);
  if (!problem.empty()) {
    fprintf(stderr, "varnix-monitor: %s\n", problem.c_str());
    return 2;
  }
  if (options.help) {
    fputs(KUsage, stdout);
    return 0;
  }
  CMonitor monitor(options, stdout);
  return monitor.Run();
}

}  // namespace monitor
}  // namespace varnix
