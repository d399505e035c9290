#include "monitor_pairing.h"

#include <time.h>

#include "json_fields.h"

namespace varnix {
namespace monitor {
namespace {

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

// An exchange begun by the sender of file.
TExchange Exchange(const std::string& from, const std::string& to, const TFileName& file) {
  TExchange exchange;
  exchange.time = WallClock();
  exchange.from = from;
  exchange.to = to;
  exchange.pid = file.pid;
  exchange.id = file.id;
  return exchange;
}

}  // namespace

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

std::string MessageName(const TFileName& file) { return Key(file.sender, file.receiver, file.pid, file.id) + ".message"; }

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

bool ReadsAsReply(const TMessage& message) { return !message.fields.empty() && IsInteger(message.fields[0]); }

CExchangePairing::CExchangePairing(TPrint print)
    : print_(std::move(print)), open_(KMostOpen), missedKeys_(KMostMissed) {}

// A reply answers a request seen with the names swapped.
void CExchangePairing::Take(const TFileName& file, const TMessage& message) {
  if (message.tooLarge != 0) ++tooLarge_;
  double now = MonotonicMs();
  if (open_.Contains(Key(file.receiver, file.sender, file.pid, file.id)) || ReadsAsReply(message))
    Answer(file, message, now);
  else
    Open(file, message, now);
}

void CExchangePairing::Open(const TFileName& file, const TMessage& message, double now) {
  std::string key = Key(file.sender, file.receiver, file.pid, file.id);
  // A request read only after its answer was printed without it (the reports
  // of one directory can come in any order after an overflow): the exchange
  // is printed already.
  if (missedKeys_.Contains(key)) return;
  if (TOpen* earlier = open_.Find(key)) {  // the same name again: the first one never got its reply
    PrintUnanswered(*earlier);
    open_.Erase(key);
  }
  std::string oldestKey;
  TOpen oldest;
  if (open_.Full() && open_.TakeOldest(&oldestKey, &oldest)) ++forgotten_;
  TOpen entry;
  entry.exchange = Exchange(file.sender, file.receiver, file);
  entry.exchange.requestSeen = true;
  entry.exchange.request = message.fields;
  entry.exchange.requestTooLarge = message.tooLarge;
  entry.seenAt = now;
  open_.Put(key, entry);
}

void CExchangePairing::Answer(const TFileName& file, const TMessage& message, double now) {
  std::string key = Key(file.receiver, file.sender, file.pid, file.id);
  TExchange exchange;
  if (TOpen* request = open_.Find(key)) {
    exchange = request->exchange;
    exchange.ms = now - request->seenAt;
    open_.Erase(key);
  } else {
    RememberMissed(key);  // its request was gone before it could be read
    exchange = Exchange(file.receiver, file.sender, file);
  }
  exchange.replySeen = true;
  exchange.reply = message.fields;
  exchange.replyTooLarge = message.tooLarge;
  print_(exchange);
}

// A request still open at the end, or followed by another of its name.
void CExchangePairing::PrintUnanswered(TOpen& open) {
  open.exchange.replyMissed = open.gone;
  print_(open.exchange);
  ++(open.gone ? repliesNotSeen_ : unanswered_);
}

// A message file that was gone before it could be read, counted once
// whether its marker or its answer told of it.
void CExchangePairing::RememberMissed(const std::string& key) {
  if (missedKeys_.Contains(key)) return;
  std::string oldestKey;
  bool oldest;
  if (missedKeys_.Full()) missedKeys_.TakeOldest(&oldestKey, &oldest);
  missedKeys_.Put(key, true);
  ++missed_;
}

// When the file answers a request seen, the exchange is printed now, its
// reply marked as not seen: the reply came, so the request is not one
// without a reply.
void CExchangePairing::Missed(const TFileName& file) {
  RememberMissed(Key(file.sender, file.receiver, file.pid, file.id));
  std::string key = Key(file.receiver, file.sender, file.pid, file.id);
  TOpen* request = open_.Find(key);
  if (request == nullptr) return;
  request->exchange.replyMissed = true;
  print_(request->exchange);
  open_.Erase(key);
}

void CExchangePairing::NoticeGone(const std::set<std::string>& presentNames) {
  open_.ForEach([&](const std::string& key, TOpen& open) {
    if (presentNames.count(key + ".message") == 0) open.gone = true;
  });
}

void CExchangePairing::Finish() {
  open_.ForEach([&](const std::string&, TOpen& open) { PrintUnanswered(open); });
  open_.Clear();
}

}  // namespace monitor
}  // namespace varnix
