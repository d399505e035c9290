// speed-warner: warns when the car is faster than a limit, and keeps a trip
// log on the memory card that survives the card being taken out.
//
//   speed-warner [LIMIT_KMH] [INTERVAL_MS]
//
// Every INTERVAL_MS (default 200) it asks the navigator where the car is,
// and reads the receiver's fixes from the position service. It prints a
// line whenever something changes: "speed ok: 50 km/h", "too fast: 80 km/h
// (limit 60)" (and flashes "Too fast" on the navigator's screen), "gps: no
// fix" and "gps: fix" (as the position service tells), "navigator: no answer" and "navigator:
// answers", "card: removed, trip log suspended" and "card: back, trip log
// resumed" (or "card: back, trip log started anew" when the log changed
// while the card was out). The trip log, "/mnt/sdcard/trip.log", gets one
// line per position, flushed at once, so that a card pulled out loses none.
// SIGTERM ends it (status 0).
//
// Other applications call it by the name "speedwarner": "GetWarnings"
// answers 0, the number of warnings so far and the limit; "SetLimit KMH"
// changes the limit (0, or -1 for a limit that is no number above 0).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gps/position_stream.h"
#include "varnix.h"

using namespace varnix;

namespace {

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

// Prints the line when it differs from the last one of its kind.
void Tell(char* last, size_t size, const char* line) {
  if (TextCompare(last, line) == 0) return;
  snprintf(last, size, "%s", line);
  printf("%s\n", line);
  fflush(stdout);
}

// Answers the calls of other applications.
class CWarnerService : public MIncomingCallHandler {
 public:
  int limit = 50;
  int warnings = 0;

  void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) override {
    MArguments* request = endpoint->arguments;
    const char* call = request->Count() > 0 ? request->At(0) : "";
    CInlineString<16> count, current;
    bool counts = strcmp(call, "GetWarnings") == 0 && request->Count() == 1;
    bool known = counts;
    if (strcmp(call, "SetLimit") == 0 && request->Count() == 2 && TextToInt(request->At(1)) > 0) {
      limit = TextToInt(request->At(1));
      printf("limit: %d km/h\n", limit);
      fflush(stdout);
      known = true;
    }
    count.SetInt(warnings);
    current.SetInt(limit);
    endpoint->NewReply(session);  // the request's fields go: read them before
    endpoint->AddArgument(known ? "0" : "-1");
    if (counts) {
      endpoint->AddArgument(count.Text());
      endpoint->AddArgument(current.Text());
    }
    endpoint->Send();
  }
};

}  // namespace

int main(int argc, char** argv) {
  CWarnerService service;
  service.limit = argc > 1 ? atoi(argv[1]) : 50;
  int& limit = service.limit;
  int interval = argc > 2 ? atoi(argv[2]) : 200;
  signal(SIGTERM, OnStop);
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("speedwarner-nav", "VarnixNavigationServer", -1);
  if (endpoint == nullptr) return 1;
  endpoint->SetReplyTimeout(1000);  // a navigator that does not answer must not stop the warner
  TCallContext context = {};
  context.endpoint = endpoint;

  // The trip log is opened with a registry, which closes it when the card
  // goes and reopens it, at the same place, when the card comes back; the
  // card watch tells when.
  CCardWatch card;
  card.Open();
  COpenFileRegistry* registry = new COpenFileRegistry;
  CStreamFile log;
  CPathString logPath;
  RootedPath(logPath, "/mnt/sdcard/trip.log");
  bool logging = log.OpenWrite(logPath, registry, 0) == 0;
  char speedLine[96] = "", gpsLine[32] = "", navigatorLine[32] = "", cardLine[64] = "";
  CIncomingCallWatch calls("speedwarner");
  // The receiver's fixes, through the position service: the fix line
  // follows the service's state.
  CPositionStream positions;
  positions.Open();
  printf("speed-warner: limit %d km/h on %s\n", limit, GetModelName());
  fflush(stdout);
  while (!gStop) {
    TCurrentPosition position = {};
    int32_t error = 0;
    int32_t result = GetCurrentPositionV01(&context, &error, &position);
    Tell(navigatorLine, sizeof navigatorLine, result == 0 ? "navigator: answers" : "navigator: no answer");
    TNmeaFix fix;
    uint32_t missed = 0;
    while (positions.Read(&fix, &missed) == 1) {
    }
    int state = positions.State();
    if (state != EPositionNoService) Tell(gpsLine, sizeof gpsLine, state == EPositionHasFix ? "gps: fix" : "gps: no fix");
    if (result == 0 && error == 0) {
      char line[96];
      if (position.speed > limit) {
        snprintf(line, sizeof line, "too fast: %d km/h (limit %d)", static_cast<int>(position.speed), limit);
        if (TextCompare(speedLine, line) != 0) {
          FlashMessageV01(&context, &error, "Too fast", 3000);
          ++service.warnings;
        }
      } else {
        snprintf(line, sizeof line, "speed ok: %d km/h", static_cast<int>(position.speed));
      }
      Tell(speedLine, sizeof speedLine, line);
      if (logging && registry->SuspendCount() == 0) {
        char entry[64];
        snprintf(entry, sizeof entry, "%d,%d,%d", static_cast<int>(position.latitude),
                 static_cast<int>(position.longitude), static_cast<int>(position.speed));
        log.WriteLine(entry);
        log.Flush();
      }
    }
    for (int32_t change = card.Take(); change != ECardUnchanged; change = card.Take()) {
      if (change == ECardRemoved && registry->SuspendCount() == 0) {
        registry->Suspend();
        Tell(cardLine, sizeof cardLine, "card: removed, trip log suspended");
      } else if (change == ECardInserted && registry->SuspendCount() > 0) {
        if (registry->Resume() == 0) {
          Tell(cardLine, sizeof cardLine, "card: back, trip log resumed");
          continue;
        }
        // Emptied, cut or replaced while the card was out: never written
        // into, the log starts anew.
        registry->Unregister(&log);
        logging = log.OpenWrite(logPath, registry, 0) == 0;
        Tell(cardLine, sizeof cardLine, logging ? "card: back, trip log started anew" : "card: back, trip log lost");
      }
    }
    // Until the next position, the calls of other applications.
    int64_t next = DeadlineAfter(interval);
    for (int32_t left; !gStop && (left = MillisecondsLeft(next)) > 0;) {
      calls.Wait(left);
      calls.HandleCalls(&service);
    }
  }
  if (registry->SuspendCount() == 0) log.Close();
  delete registry;
  delete endpoint;
  return 0;
}
