// varnix-device: drives the simulated device of a device root. See Usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_command.h"
#include "control_paths.h"
#include "control_protocol.h"

namespace {

using namespace varnix::sim;

// A printf format whose one %s takes ControlSynopsis(), so the text must hold no other conversion.
const char KUsage[] =
    "Usage: varnix-device [--timeout SECONDS] OPERATION [OPTION] [VALUE ...]\n"
    "       varnix-device wait [--timeout SECONDS]\n"
    "\n"
    "Drives the simulated device of the host root (the environment variable\n"
    "VARNIX_ROOT): varnix-navsim's car, clock, GPS receiver and navigator, and\n"
    "the root's memory card, battery and property files, so that what an\n"
    "application observes through the runtime changes while it runs. It\n"
    "reaches varnix-navsim through its control socket\n"
    "/run/varnix-sim/navsim.sock below the root. Operations:\n"
    "\n"
    "%s"
    "  wait\n"
    "      waits until varnix-navsim serves the root, then tells where its view\n"
    "      and controls are\n"
    "\n"
    "  --timeout SECONDS  how long to wait for the simulator (default 10)\n"
    "\n"
    "Every operation answers with one line: on standard output when done, on\n"
    "standard error otherwise. Exit status: 0 done; 1 the simulator could not\n"
    "do it; 2 bad input (an unknown operation, option, address, property or\n"
    "call, a value out of range, a file that is not a track), refused with\n"
    "nothing changed; 3 no simulator serves the root, or it did not answer.\n";

int Usage(FILE* to, int status) {
  fprintf(to, KUsage, ControlSynopsis().c_str());
  return status;
}

// The answer's status is also the exit status: a done answer goes to standard output, any other to
// standard error with the program's name.
int Answer(const TControlAnswer& answer) {
  if (answer.status == EControlDone) printf("%s\n", answer.text.c_str());
  else fprintf(stderr, "varnix-device: %s\n", answer.text.c_str());
  return answer.status;
}

// Waits until the root's navigator simulator has written its ready file and
// answers on its control socket.
int Wait(int timeoutMs) {
  // A steady clock, so setting the system clock does not cut the wait short or lengthen it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  TControlAnswer answer;
  TReadyInfo ready;
  while (true) {
    // A ready file alone is not enough; the simulator must also answer "state" on its socket. Each
    // question may itself take up to timeoutMs.
    if (ReadReadyFile(&ready)) {
      answer = AskSimulator({"state"}, timeoutMs);
      if (answer.status == EControlDone) {
        printf("%s (pid %d) serves; view %s, controls %s\n", ready.program.c_str(), static_cast<int>(ready.pid),
               ready.view.empty() ? "none" : ready.view.c_str(), ControlSocketPath().c_str());
        return EControlDone;
      }
    }
    // The deadline is checked after a try, so even a timeout of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    // A 50 ms pause between tries.
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  answer.status = EControlNoSimulator;
  // Whole seconds: a timeout of 10000 ms reads "within 10 s".
  answer.text = "no varnix-navsim served " + ReadyFilePath() + " within " + std::to_string(timeoutMs / 1000) + " s";
  return Answer(answer);
}

// "--timeout SECONDS" at words[at]: taken out of the words into *timeoutMs.
bool TakeTimeout(std::vector<std::string>* words, size_t at, int* timeoutMs) {
  // Without "--timeout" at that index the words are left untouched and the default stays.
  if (words->size() < at + 2 || (*words)[at] != "--timeout") return true;
  const std::string& seconds = (*words)[at + 1];
  // At most five digits, so 99999 * 1000 still fits in an int.
  if (seconds.empty() || seconds.size() > 5 || seconds.find_first_not_of("0123456789") != std::string::npos) {
    fprintf(stderr, "varnix-device: --timeout wants whole seconds, not \"%s\"\n", seconds.c_str());
    return false;
  }
  *timeoutMs = atoi(seconds.c_str()) * 1000;
  words->erase(words->begin() + static_cast<long>(at), words->begin() + static_cast<long>(at) + 2);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  int timeoutMs = 10000;
  // --timeout may come before any operation; wait also takes it after its name.
  if (!TakeTimeout(&words, 0, &timeoutMs)) return EControlRefused;
  // No operation at all prints the usage to standard error as a refusal.
  if (words.empty()) return Usage(stderr, EControlRefused);
  if (words[0] == "--help" || words[0] == "-h") return Usage(stdout, EControlDone);
  if (words[0] == "wait") {
    if (!TakeTimeout(&words, 1, &timeoutMs)) return EControlRefused;
    if (words.size() != 1) return Answer({EControlRefused, "wait takes only --timeout SECONDS"});
    return Wait(timeoutMs);
  }

  // Checked here as the simulator checks it, so that bad input is refused
  // even where no simulator runs.
  // A replay's file is read here, where its name means what the user meant;
  // the simulator gets its content.
  TControlRequest request;
  TControlAnswer refusal;
  // Checks the words and reads a replay's file locally, refusing bad input with status 2 before
  // the simulator is asked.
  if (!PrepareControlRequest(words, &request, &refusal)) return Answer(refusal);
  return Answer(AskSimulator(request, timeoutMs));
}
