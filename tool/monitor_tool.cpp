/*
 * Reads the command line and starts the monitor. ParseCommandLine fills TOptions or returns the
 * one reason the line is unusable, and Main turns such a reason into a message on standard error
 * and status 2. --help prints KUsage with status 0. Any other usable line runs a CMonitor on
 * standard output, and Main returns its status.
 */
#include "monitor_tool.h"

#include "monitor_watch.h"

namespace varnix {
namespace monitor {

// Its figure of 1024 waiting requests is CExchangePairing::KMostOpen, so a change to that constant
// belongs here too, and the sample lines should follow FormatText and FormatJson.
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
    "(integers as numbers) and arrays of texts for other calls. In text,\n"
    "every byte of a name, call, code or field that is not printable ASCII is\n"
    "shown as \\u00XX (\\n, \\r, \\t as such), a backslash as \\\\, and texts are\n"
    "quoted, so no file can send control sequences to the terminal.\n"
    "\n"
    "A request whose reply has not come is printed when the monitor stops,\n"
    "with \"code\", \"reply\" and \"ms\" null (text: \"no reply\"); a reply whose\n"
    "request it did not see is printed with \"call\" and \"request\" null. The\n"
    "exchange is fast: a message file removed before it could be read is\n"
    "counted, and a request whose reply was so removed is printed when that\n"
    "reply comes, with \"code\", \"reply\" and \"ms\" null (text: \"= (reply not\n"
    "seen)\"). Where it must look every 100 ms (no kernel directory watch), a\n"
    "request whose files vanished unanswered is printed so too when it stops:\n"
    "its reply may have come and gone between two looks.\n"
    "\n"
    "Bounds, whatever other processes write: a message is read up to the\n"
    "runtime's limit of 262144 bytes; a larger one is not read, and its size\n"
    "is printed instead (\"requestTooLarge\" or \"replyTooLarge\", its half\n"
    "null). At most 256 unfinished messages are held open (a new one lets the\n"
    "oldest go) and at most 1024 requests wait for their replies (a new one\n"
    "forgets the oldest, which is not printed); both are counted.\n"
    "\n"
    "On SIGINT or SIGTERM it prints the requests still open and, on standard\n"
    "error, how many exchanges it printed, how many files it missed and what\n"
    "it gave up, and exits with status 0. The line \"varnix-monitor: watching\n"
    "...\" on standard error tells that it has started.\n"
    "\n"
    "Exit status: 0; 1 when the directory cannot be watched; 2 on a bad\n"
    "command line.\n";

std::string ParseCommandLine(int argc, const char* const* argv, TOptions* options) {
  // Arguments are read left to right and may repeat. The first unusable one ends the parse, so
  // "--help --bogus" is still an error.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help") {
      options->help = true;
    } else if (option == "--json") {
      options->json = true;
    } else if (option == "--name" || option == "--call") {
      // A missing or empty value is refused, but a value that looks like an option is taken:
      // "--name --json" filters on the name "--json". The ++i below consumes the value so the loop
      // does not read it again as an argument.
      if (i + 1 >= argc || argv[i + 1][0] == 0) return option + " needs a value";
      (option == "--name" ? options->names : options->calls).push_back(argv[++i]);
    } else {
      return "unknown argument " + option + " (see --help)";
    }
  }
  return "";
}

int Main(int argc, const char* const* argv) {
  TOptions options;
  std::string problem = ParseCommandLine(argc, argv, &options);
  // A bad command line wins over --help, so "--help --x" exits 2 without printing the usage.
  if (!problem.empty()) {
    fprintf(stderr, "varnix-monitor: %s\n", problem.c_str());
    return 2;
  }
  // --help wins over every other option, and nothing is watched.
  if (options.help) {
    fputs(KUsage, stdout);
    return 0;
  }
  CMonitor monitor(options, stdout);
  return monitor.Run();
}

}  // namespace monitor
}  // namespace varnix
