// varnix-navsim: the desktop stand-in for the navigation server. See Usage.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/host_root.h"
#include "gps_feed.h"
#include "messaging/endpoint.h"
#include "messaging/incoming_calls.h"
#include "reply_script.h"
#include "simulated_device.h"
#include "control_protocol.h"
#if VARNIX_NAVSIM_VIEW
#include "control_paths.h"
#include "control_server.h"
#include "device_control.h"
#include "view/http_view.h"
#include "view/state_json.h"
#endif

namespace {

// Printed on standard output by --help, which then exits with status 0 before anything else is set
// up.
const char KUsage[] =
    "Usage: varnix-navsim [--script FILE] [--verbose] [--http [ADDRESS:]PORT]\n"
    "                     [--gps-feed] [--gps-rate HZ]\n"
    "\n"
    "Stands in for the navigation server \"VarnixNavigationServer\": answers\n"
    "every call of the navigator catalogue (see varnix-call --list) that an\n"
    "application sends through /var/run/ below the host root (the environment\n"
    "variable VARNIX_ROOT; without it the real /var/run/). Calls are taken in\n"
    "with the runtime's own incoming-call pump as soon as the kernel reports\n"
    "their markers (every 100 ms where it cannot), and each is answered at\n"
    "once with a reply of the call's shape.\n"
    "\n"
    "  --script FILE  answer from FILE where it has a reply: one line per reply,\n"
    "                 the call's name, a blank, then the reply text exactly as\n"
    "                 it is to be written (\"0|3|1|2|\", \"-2|\", or nothing for an\n"
    "                 empty reply), so that wrong field counts, error codes and\n"
    "                 short lists can be provoked. Several lines for one call\n"
    "                 are used in turn, the last one from then on; calls the\n"
    "                 file does not name are answered by the simulation. Empty\n"
    "                 lines and lines starting with '#' are skipped. FILE must\n"
    "                 be a readable regular file of at most 1 MiB.\n"
    "  --verbose      print every call and its reply on standard output\n"
    "  --http [ADDRESS:]PORT\n"
    "                 show the simulated device live in a browser at\n"
    "                 http://ADDRESS:PORT/ (ADDRESS 127.0.0.1 unless given; an\n"
    "                 IPv6 address in brackets; PORT 0 takes a free port): the\n"
    "                 town, the car, the route, favourites, points of interest,\n"
    "                 flash message, custom UI and the last calls; /state gives\n"
    "                 the same as JSON, /events as a live stream. It answers\n"
    "                 requests for localhost, 127.0.0.1, [::1] or ADDRESS only\n"
    "  --gps-feed     also write the GPS feed /var/run/gpsfeed (a FIFO, as\n"
    "                 varnix-gpssim does) from the simulated car, so that the\n"
    "                 feed and GetCurrentPositionV01 always agree\n"
    "  --gps-rate HZ  epochs per second of that feed, 0.1 to 1000 (default 1)\n"
    "  --ready-fd N   once it serves, write one line of JSON to descriptor N\n"
    "                 and close it: {\"program\",\"pid\",\"view\",\"control\"}\n"
    "  --help         this text\n"
    "\n"
    "In builds with the view, its device is driven with varnix-device (the\n"
    "car, the clock, the GPS fix, the card, the battery, the property files,\n"
    "the navigator's behaviour) through the control socket\n"
    "/run/varnix-sim/navsim.sock below the host root; once it serves,\n"
    "/run/varnix-sim/navsim.json tells where its view and control are (the\n"
    "same line as --ready-fd). A second varnix-navsim in the same root does\n"
    "not start. Where /run/varnix-sim/ is a link, or another user's, or open\n"
    "to other users, it serves calls without controls and says so.\n"
    "\n"
    "The simulation keeps plausible state. Coordinates are integers in\n"
    "millionths of a degree, latitude first.\n"
    "  position      a car drives a 3.2 km loop through the streets of Simcity\n"
    "                at 50 km/h; GetCurrentPositionV01 gives latitude,\n"
    "                longitude, speed (km/h), heading (degrees) and satellites;\n"
    "                GetRouteCoordinatesV01 the car's place and the route points\n"
    "                ahead; GetRouteInfoV01 remaining metres and seconds, metres\n"
    "                and seconds to the next route point, the destination, points\n"
    "                ahead, current stopover and stopovers, speed limit, speed,\n"
    "                heading and route kind (1 loop, 2 destination);\n"
    "                GetLocationInfoV01/ExV01 the nearest street, house number,\n"
    "                speed limit, road class (and postal code and town)\n"
    "  navigation    NavigateTo... drive along the streets from where the car is\n"
    "                to the place given (any address is found: Geocode... give a\n"
    "                point on the street named, at the house number given);\n"
    "                ClearRouteV01 stops the car\n"
    "  favourites    SetFavoriteV01, GetFavoriteV01, ClearFavoriteV01,\n"
    "                NavigateToFavoriteV01; numbers 0 to 99\n"
    "  user POIs     AddPoiV01, DeleteClosestPoiV01, DeleteAllPoiV01,\n"
    "                MoveClosestPoiV01, MakeUserPoiVisibleV01 (by category)\n"
    "  itinerary     SaveItineraryV01, LoadItineraryV01 (\"demo\" holds three\n"
    "                stopovers), ClearItineraryV01, NavigateToNextStopoverV01,\n"
    "                AbortItineraryLegV01, GetCurrentStopoverV01 (from 1)\n"
    "  custom UI     StartCustomUIV01 (number, title, text), then\n"
    "                SendCallToCustomUIV01; the next two GetResultFromCustomUIV01\n"
    "                answer -9 (not there yet), the third the texts: the call's\n"
    "                number, its text, \"done\"\n"
    "  others        FlashMessageV01 (kept as the last flash message),\n"
    "                GetApplicationVersionV01 (\"5.4.1\", 541), GetDataSetInfoV01,\n"
    "                GetUniqueDeviceIdV01 (an id made from the host's name),\n"
    "                Open/CloseInternetConnectionV01 and\n"
    "                GetInternetConnectionStatusV01 (1 open, 0 closed); the rest\n"
    "                are accepted with 0\n"
    "Codes: 0 done, -1 unknown call, -3 bad request (wrong number of fields, an\n"
    "integer field that is no decimal number of 32 bits, a value out of range),\n"
    "-4 nothing there (no route, favourite, point, itinerary or result), -6 no\n"
    "room (1000 points of interest, 100 categories, 20 saved itineraries), -9\n"
    "custom UI result not there yet. Texts are kept to 255 bytes. A reply that\n"
    "cannot be written is told on standard error.\n"
    "\n"
    "StopApplicationV01 is answered with 0 and then the simulator exits (with\n"
    "--script, when the scripted reply's code is 0). SIGINT and SIGTERM stop it\n"
    "cleanly. Exit status 0; 1 when the view's address or the GPS feed cannot be\n"
    "had; 2 on a bad command line or script.\n";

// The name the incoming-call watch serves and the start-up message prints.
const char KServerName[] = "VarnixNavigationServer";

// The stop signals wake the wait through a pipe, so that a signal that comes
// just before the wait begins is not lost.
volatile sig_atomic_t gStop = 0;
// Read end polled by WaitForCallsOrStop and PauseUnlessStopped; write end used only by the
// handler. Both ends are non-blocking, so a full pipe never blocks the handler. The byte is never
// read back, so once a stop has come every later wait returns at once.
int gStopPipe[2] = {-1, -1};
// The handler keeps errno as it was, because the write may change it in the middle of code that is
// about to read it.
void OnStopSignal(int) {
  gStop = 1;
  int saved = errno;
  ssize_t ignored = write(gStopPipe[1], "", 1);
  (void)ignored;
  errno = saved;
}

// Waits until calls may be there (unless the navigator is stopped: then
// only its controls wake it), its behaviour changed, or a stop signal came.
void WaitForCallsOrStop(varnix::CIncomingCallWatch& calls, const varnix::sim::CSimulatedDevice& device,
                        bool takingCalls) {
  struct pollfd fds[3];
  fds[0].fd = gStopPipe[0];
  fds[0].events = POLLIN;
  fds[1].fd = device.WakeDescriptor();
  fds[1].events = POLLIN;
  // A negative descriptor makes poll skip this entry, so a stopped navigator wakes only for a stop
  // signal or its device's wake descriptor.
  fds[2].fd = takingCalls ? calls.Descriptor() : -1;
  fds[2].events = POLLIN;
  // Without a watch or a timer, look again every 100 ms.
  bool fallback = takingCalls && fds[2].fd < 0;
  // The timeout is infinite except when calls are taken but the watch has no descriptor. The
  // return value is not checked: a wake-up, a timeout or EINTR all lead back to the main loop,
  // which looks at everything again.
  poll(fds, 3, fallback ? varnix::KFallbackIntervalMs : -1);
}

// Waits `ms` milliseconds unless a stop signal comes first.
void PauseUnlessStopped(int ms) {
  struct pollfd stop = {gStopPipe[0], POLLIN, 0};
  // Returns early once a stop byte is in the pipe, so a delayed reply does not hold up the exit.
  poll(&stop, 1, ms);
}

// The id mixes the host's name and host id into a 64-bit hash, then keeps its low 48 bits as 12
// upper-case hex digits. The result is "SIM-" plus 12 characters, 16 in all, well within the
// 32-byte buffer, and stays the same across runs on one host.
std::string DeviceId() {
  char host[256] = "";
  // The whole array starts zeroed, and only 255 bytes are offered, so the last byte stays zero
  // even when the name is truncated.
  gethostname(host, sizeof host - 1);
  uint64_t hash = 14695981039346656037ull;
  // Each byte is xored in, then the hash is multiplied, with unsigned 64-bit wrap-around.
  for (const char* p = host; *p != 0; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  hash ^= static_cast<uint64_t>(gethostid());
  char id[32];
  snprintf(id, sizeof id, "SIM-%012llX", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return id;
}

// Ends every field with "|": {"0","3","1","2"} gives "0|3|1|2|", and an empty list gives "".
std::string Joined(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) text += field + "|";
  return text;
}

// The handler the incoming-call pump calls once per call. It takes the reply from the device's
// behaviour, else the script, else the simulation, and records the call in the device. It also
// remembers whether StopApplicationV01 asked the main loop to end.
class CServer : public varnix::MIncomingCallHandler {
 public:
  CServer(varnix::sim::CReplyScript* script, bool verbose, varnix::sim::CSimulatedDevice* device)
      : script_(script), verbose_(verbose), device_(device) {}

  void HandleCall(varnix::MVarnixCommunicationLayerInterface* endpoint, varnix::MVarnixSession* session) override {
    ++handled_;
    auto taken = std::chrono::steady_clock::now();
    varnix::sim::TCallRecord record;
    // Device time, for the record; the steady clock above only measures how long the handling
    // takes.
    record.at = device_->Now();
    // The pump's endpoints are always of the file layer.
    record.caller = static_cast<varnix::CVarnixFileLayer*>(endpoint)->PeerName();
    std::vector<std::string>& request = record.request;
    for (int32_t i = 0; i < endpoint->arguments->Count(); ++i) request.push_back(endpoint->arguments->At(i));
    // A call without arguments gets the empty name, which no script line or behaviour is expected
    // to match.
    std::string call = request.empty() ? "" : request[0];
    std::string literal;
    std::string& reply = record.reply;
    bool stop = false;
    varnix::sim::TCallBehaviour behaviour = device_->Behaviour(call);
    // The record is kept and the endpoint gets no reply at all, so the caller is left waiting.
    if (behaviour.mode == varnix::sim::ENavigatorSilent) {
      // Taken and never answered.
      record.withheld = true;
      record.written = false;
      device_->Record(std::move(record));
      return;
    }
    // The device's behaviour reply comes before the script, and the script before the simulation.
    // A scripted or behaviour reply stops the simulator only for StopApplicationV01, only when it
    // is not empty, and only when its leading number reads as 0. For example, "0|" stops it and
    // "-2|" does not.
    if (behaviour.hasReply) {
      reply = behaviour.reply;
      record.scripted = true;
      stop = call == "StopApplicationV01" && !reply.empty() && varnix::TextToInt(reply.c_str()) == 0;
    } else if (script_ != nullptr && script_->Next(call, &literal)) {
      reply = literal;
      record.scripted = true;
      stop = call == "StopApplicationV01" && !literal.empty() && varnix::TextToInt(literal.c_str()) == 0;
    } else {
      // The simulation sets stop itself; Joined turns its fields into the wire text.
      reply = Joined(device_->Answer(request, &stop));
    }
    auto since = [taken] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken).count();
    };
    // Time to produce the reply, before any configured delay and before the write; RecordReply
    // later stores the total time including both.
    record.micros = since();
    if (verbose_) {
      printf("%s -> %s\n", Joined(request).c_str(), reply.c_str());
      fflush(stdout);
    }
    // A copy is needed because reply refers into record, which is moved into the device two lines
    // below; the moved-from string could no longer be sent.
    std::string text = reply;
    if (behaviour.mode == varnix::sim::ENavigatorDelay) PauseUnlessStopped(behaviour.delayMs);
    // The record goes in before the write, and its number lets RecordReply attach the elapsed time
    // and the write's outcome afterwards.
    uint64_t number = device_->Record(std::move(record));
    bool written = Reply(endpoint, session, text);
    device_->RecordReply(number, since(), written);
    // The flag is set only after the reply went out, so the caller of StopApplicationV01 gets its
    // answer before the main loop ends.
    if (stop) stopRequested_ = true;
  }

  int Handled() const { return handled_; }
  bool StopRequested() const { return stopRequested_; }

 private:
  // Writes the reply text exactly as given, through the endpoint's own
  // argument list and Send; false, told on standard error, when it could
  // not be written.
  static bool Reply(varnix::MVarnixCommunicationLayerInterface* endpoint, varnix::MVarnixSession* session,
                    const std::string& text) {
    // NewReply prepares the endpoint's argument list for this session's reply; the text then
    // replaces its buffer whole.
    endpoint->NewReply(session);
    varnix::MArguments* list = endpoint->arguments;
    // The size counts the terminating zero: "0|" needs 3 bytes. Only texts beyond the inline size
    // need Reserve, whose 0 result means failure.
    int32_t size = static_cast<int32_t>(text.size()) + 1;
    if (size > varnix::CCsvArguments::KInlineTextSize && list->Reserve(size) == 0) {
      fprintf(stderr, "varnix-navsim: no memory for a reply of %d bytes\n", size);
      return false;
    }
    memcpy(list->Buffer(), text.c_str(), text.size() + 1);
    // A reply's Send gives null either way; the file layer keeps its outcome.
    errno = 0;
    endpoint->Send();
    // Taken at once, before fprintf or anything else can change it.
    int error = errno;
    const auto* layer = static_cast<const varnix::CVarnixFileLayer*>(endpoint);
    if (layer->LastSendResult() == 0) return true;
    fprintf(stderr, "varnix-navsim: cannot write the reply to %s (message %u of process %d): %s\n",
            layer->PeerName(), layer->MessageId(), layer->ProcessId(), strerror(error));
    return false;
  }

  varnix::sim::CReplyScript* script_;
  bool verbose_;
  varnix::sim::CSimulatedDevice* device_;
  int handled_ = 0;
  bool stopRequested_ = false;
};

// Command-line settings; http is set together with view, and gpsRate is used only with gpsFeed.
struct TOptions {
  std::string scriptFile;
  bool verbose = false;
  bool view = false;
  std::string http;  // [ADDRESS:]PORT
  bool gpsFeed = false;
  double gpsRate = 1.0;
  int readyFd = -1;
};

// Returns false on an unknown argument or an option missing its value; a missing value falls
// through to the final else. --help only sets the flag and parsing goes on, so a bad argument
// after it still fails.
bool ParseOptions(int argc, char** argv, TOptions* options, bool* help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--script" && hasValue) {
      options->scriptFile = argv[++i];
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--http" && hasValue) {
      options->view = true;
      options->http = argv[++i];
    } else if (arg == "--ready-fd" && hasValue) {
      std::string fd = argv[++i];
      // At most six digits keeps atoi far from overflow: 999999 at most.
      if (fd.empty() || fd.size() > 6 || fd.find_first_not_of("0123456789") != std::string::npos) return false;
      options->readyFd = atoi(fd.c_str());
      // The descriptor must be above the standard three and already open, checked by F_GETFD
      // succeeding.
      if (options->readyFd < 3 || fcntl(options->readyFd, F_GETFD) < 0) return false;
    } else if (arg == "--gps-feed") {
      options->gpsFeed = true;
    } else if (arg == "--gps-rate" && hasValue) {
      char* end = nullptr;
      options->gpsRate = strtod(argv[++i], &end);
      // The whole text must be a number, and the negated range test also rejects NaN. For example,
      // "0.05" and "5x" fail, while "1e3" passes as 1000.
      if (end == argv[i] || *end != 0 || !(options->gpsRate >= 0.1 && options->gpsRate <= 1000.0)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Stop signals reach the main thread only: the helper threads start with
// them blocked, so that the handler runs where the wait is.
void BlockStopSignals(bool block) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Changes only the calling thread's mask; threads created while it is blocked inherit it.
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &stopSignals, nullptr);
}

}  // namespace

// Order matters. Bad options and scripts exit with 2 before anything is touched. The stop pipe
// exists before the handlers that write to it. Stop signals stay blocked while helper threads
// start, then are unblocked for the main thread. Controls come before the feed and the view, so a
// second simulator leaves the root alone. The call loop then runs until a stop signal or
// StopApplicationV01, after which the device is stopped so the feed's writer can be joined.
int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) {
    fprintf(stderr, "varnix-navsim: bad command line (see --help)\n");
    return 2;
  }
  if (help) {
    fputs(KUsage, stdout);
    return 0;
  }
#if VARNIX_NAVSIM_VIEW
  std::string viewHost;
  int viewPort = 0;
#endif
  // In a build without the view, --http is a command-line error, exit status 2.
  if (options.view) {
#if VARNIX_NAVSIM_VIEW
    if (!varnix::sim::CHttpView::ParseAddress(options.http, &viewHost, &viewPort)) {
      fprintf(stderr, "varnix-navsim: --http wants [ADDRESS:]PORT, not %s\n", options.http.c_str());
      return 2;
    }
#else
    fprintf(stderr, "varnix-navsim: this build has no HTTP view (cpp-httplib was not found when it was built)\n");
    return 2;
#endif
  }
  varnix::sim::CReplyScript script;
  if (!options.scriptFile.empty()) {
    std::string problem;
    if (!script.Load(options.scriptFile, &problem)) {
      fprintf(stderr, "varnix-navsim: %s\n", problem.c_str());
      return 2;
    }
  }

  // Made before the handlers are installed, since the handler writes to gStopPipe[1].
  if (pipe2(gStopPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    perror("varnix-navsim: pipe");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Failed writes to a peer that went away then return EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);  // a viewer that went away is a failed write, not the end

  varnix::sim::CSimulatedDevice device(DeviceId());
  BlockStopSignals(true);
  // The feed's writer thread, started later by feed.Start, begins with the stop signals blocked.
  varnix::sim::CGpsFeed feed(&device);
#if VARNIX_NAVSIM_VIEW
  varnix::sim::CHttpView view(&device, options.gpsFeed ? options.gpsRate : 0);
#endif
  int status = 0;
  std::string problem;
#if VARNIX_NAVSIM_VIEW
  // The controls first: where another simulator serves the root, this one
  // touches nothing of it.
  double stateGpsRate = options.gpsFeed ? options.gpsRate : 0;
  // The JSON state reports the feed's rate, or 0 without a feed, in step with the view's own
  // setting.
  varnix::sim::CDeviceControl control(&device, [&device, stateGpsRate] { return varnix::sim::StateJson(*device.Snapshot(), stateGpsRate); });
  varnix::sim::CControlServer controls([&control](const varnix::sim::TControlRequest& request) { return control.Apply(request); });
  // A navigator whose controls cannot be had still serves calls.
  varnix::sim::CControlServer::EStart controlled = controls.Start(&problem);
  // Another simulator already serving the root is fatal (status 1); any other failure only means
  // serving calls without controls.
  if (controlled == varnix::sim::CControlServer::EServing) control.TakeStock();
  else if (controlled == varnix::sim::CControlServer::EAnotherServes) status = 1;
  else fprintf(stderr, "varnix-navsim: serving without controls: %s\n", problem.c_str());
#endif
  // Skipped once status is 1, so a failing control start opens no feed.
  if (status == 0 && options.gpsFeed && !feed.Start(options.gpsRate, &problem)) status = 1;
#if VARNIX_NAVSIM_VIEW
  view.SetControl([&control](const varnix::sim::TControlRequest& request) { return control.Apply(request); });
  // The view and the control socket drive the device through the same Apply.
  if (status == 0 && options.view && !view.Start(viewHost, viewPort, &problem)) status = 1;
#endif
  BlockStopSignals(false);
  if (status != 0) {
    fprintf(stderr, "varnix-navsim: %s\n", problem.c_str());
    // Stopping the device ends the feed's writer loop, so the join in the feed's destructor
    // returns on this early exit too.
    device.Stop();
    return status;
  }

  varnix::CPathString runDirectory;
  varnix::LocationPath(runDirectory, varnix::ELocationRun);
  if (options.gpsFeed) printf("varnix-navsim: writing %s at %g Hz\n", feed.Path().c_str(), options.gpsRate);
#if VARNIX_NAVSIM_VIEW
  if (options.view) printf("varnix-navsim: view at %s\n", view.Url().c_str());
#endif
  printf("varnix-navsim: serving %s in %s%s\n", KServerName, runDirectory.Text(),
         options.scriptFile.empty() ? "" : (" with replies from " + options.scriptFile).c_str());
  fflush(stdout);

  // With no --script file the handler gets a null script and goes straight from the behaviour to
  // the simulation.
  CServer server(options.scriptFile.empty() ? nullptr : &script, options.verbose, &device);
  varnix::CIncomingCallWatch calls(KServerName);
  varnix::sim::TReadyInfo ready;
  ready.program = "varnix-navsim";
  ready.pid = getpid();
#if VARNIX_NAVSIM_VIEW
  if (options.view) ready.view = view.Url();
  // The ready file is written only while this process serves the controls; a failure there is
  // reported but does not stop serving.
  if (controlled == varnix::sim::CControlServer::EServing) {
    ready.control = "/run/varnix-sim/navsim.sock";
    if (!controls.WriteReadyFile(varnix::sim::ReadyLine(ready), &problem))
      fprintf(stderr, "varnix-navsim: %s\n", problem.c_str());
  }
#endif
  // The line is written once and the descriptor closed, so whoever waits on it sees end of file; a
  // short or failed write is ignored.
  if (options.readyFd >= 0) {
    std::string line = varnix::sim::ReadyLine(ready);
    ssize_t ignored = write(options.readyFd, line.data(), line.size());
    (void)ignored;
    close(options.readyFd);
  }
  while (!gStop && !server.StopRequested()) {
    // The empty name reads the navigator's general behaviour. While it is stopped, no calls are
    // pumped and the wait ignores the call watch.
    bool takingCalls = device.Behaviour("").mode != varnix::sim::ENavigatorStopped;
    if (takingCalls) calls.HandleCalls(&server);
    // Checked again so that a StopApplicationV01 handled just now, or a signal that has come, does
    // not start another wait.
    if (!gStop && !server.StopRequested()) WaitForCallsOrStop(calls, device, takingCalls);
    // The device's wake descriptor is emptied after each round, so a wake already acted on does
    // not end the next wait at once.
    device.DrainWake();
  }
#if VARNIX_NAVSIM_VIEW
  controls.Stop();
  control.Restore();
  // When nothing else is left in it, and only a directory of its own.
  if (controlled == varnix::sim::CControlServer::EServing) rmdir(varnix::sim::ControlDirectory().c_str());
#endif
  // Stops the device before the feed's destructor joins its writer, whose loop runs until the
  // device stops.
  device.Stop();
#if VARNIX_NAVSIM_VIEW
  view.Stop();  // before the control model it hands controls to goes
#endif
  // Both ways of stopping exit with status 0.
  printf("varnix-navsim: %s\n", server.StopRequested() ? "stopped by StopApplicationV01" : "stopped");
  return 0;
}
