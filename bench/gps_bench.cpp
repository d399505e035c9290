// The NMEA reader and varnix-gps on ten real receivers' logs
// (tests/data/receiver-logs/), each beside an alternative in the same run:
//   - decoding a log to JSON, sentences per CPU second: varnix-gps --decode
//     beside gpsdecode -j (Debian's GPS tools; run as a program, a black
//     box), both reading the same file (the ten logs, 100 times) on
//     standard input and writing to /dev/null; the time is each process's
//     own CPU time, user and system;
//   - reading RMC and GGA, sentences per second: the reader beside a plain
//     reader of the two with sscanf (checksum, then one sscanf per
//     sentence), both over the same sentences in memory; and the heap
//     allocations per sentence of each.
// gpsdecode is looked for in VARNIX_BENCH_GPSDECODE, else on the search
// path; without it its half is left out with a line on standard error.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gps/nmea_reader.h"
#include "support/alloc_counter.h"
#include "support/bench_support.h"

#ifndef VARNIX_SOURCE_DIR
#error "VARNIX_SOURCE_DIR names the source tree"
#endif

namespace varnix {
namespace bench {
namespace {

const char* const KLogs[] = {"beidou-gb", "bt451",          "bu353-glonass", "garmin48", "gps-360",
                             "mtk-3301",  "neo-m8n",        "sirfstarv-nmea", "skytraq", "ublox-lea-4h"};

std::string ReadLog(const char* name) {
  std::string path = std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name + ".log";
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ten logs, one after the other, as often as the run wants.
const std::string& AllLogs() {
  static const std::string text = [] {
    std::string one;
    for (const char* name : KLogs) one += ReadLog(name);
    std::string all;
    for (long copy = 0; copy < Scaled(100, 1); ++copy) all += one;
    return all;
  }();
  return text;
}

long CountSentences(const std::string& text) {
  long count = 0;
  for (size_t at = 0; at < text.size(); ++at)
    if ((text[at] == '$' || text[at] == '!') && (at == 0 || text[at - 1] == '\n')) ++count;
  return count;
}

// --- Decoding a log to JSON, as programs --------------------------------

struct TInput {
  CScratchDir dir{"gps-bench"};
  std::string path;
  long sentences;
  TInput() : path(dir.Path() + "/logs.nmea"), sentences(CountSentences(AllLogs())) {
    std::ofstream(path, std::ios::binary) << AllLogs();
  }
};

const TInput& Input() {
  static TInput input;
  return input;
}

// Runs the decoder to its end; the CPU time it took (user and system), in
// seconds.
double RunDecoder(const std::vector<std::string>& command, const std::string& input) {
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(command[0] + " did not decode the logs");
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Decode(benchmark::State& state, const std::vector<std::string>& command) {
  const TInput& input = Input();
  // The decoder's own CPU time is the iteration's time: what else the
  // machine runs does not count.
  for (auto _ : state) state.SetIterationTime(RunDecoder(command, input.path));
  state.counters["sentences per second"] =
      benchmark::Counter(static_cast<double>(input.sentences), benchmark::Counter::kIsIterationInvariantRate);
}

void DecodeLogsToJson_varnix(benchmark::State& state) { Decode(state, {ProgramDir() + "/varnix-gps", "--decode"}); }

std::string Gpsdecode() {
  const char* given = getenv("VARNIX_BENCH_GPSDECODE");
  if (given != nullptr && *given != 0) return access(given, X_OK) == 0 ? given : "";
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/gpsdecode";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void DecodeLogsToJson_gpsdecode(benchmark::State& state) { Decode(state, {Gpsdecode(), "-j"}); }

// --- Reading RMC and GGA in memory --------------------------------------

// The RMC and GGA sentences of the ten logs, as often as the run wants.
const std::string& RmcAndGga() {
  static const std::string text = [] {
    std::string one;
    for (const char* name : KLogs) {
      std::istringstream lines(ReadLog(name));
      std::string line;
      while (std::getline(lines, line))
        if (line.size() > 6 && line[0] == '$' && (line.compare(3, 3, "RMC") == 0 || line.compare(3, 3, "GGA") == 0))
          one += line + "\n";
    }
    std::string all;
    for (long copy = 0; copy < Scaled(20, 1); ++copy) all += one;
    return all;
  }();
  return text;
}

void CountPerSentence(benchmark::State& state, long sentences, uint64_t allocations) {
  state.counters["sentences per second"] =
      benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocations per sentence"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(sentences * state.iterations()));
}

void ReadRmcAndGga_varnix(benchmark::State& state) {
  const std::string& text = RmcAndGga();
  long sentences = CountSentences(text);
  static CNmeaReader reader;
  TNmeaFix fix;
  double latitudes = 0;
  uint64_t before = AllHeapCalls();
  for (auto _ : state) {
    reader.Reset();
    size_t used = 0;
    while (used < text.size()) {
      used += reader.Feed(text.data() + used, text.size() - used);
      while (reader.TakeFix(&fix)) latitudes += fix.latitude;
    }
    reader.Finish();
    while (reader.TakeFix(&fix)) latitudes += fix.latitude;
  }
  benchmark::DoNotOptimize(latitudes);
  CountPerSentence(state, sentences, AllHeapCalls() - before);
}

// What a programmer writes without a reader: the checksum, then sscanf.
struct TPlainFix {
  double time, latitude, longitude, speed, track, altitude, hdop;
  char status, north, east;
  int date, quality, satellites;
};

bool PlainChecksum(const char* line, const char* end) {
  const char* star = static_cast<const char*>(memchr(line, '*', static_cast<size_t>(end - line)));
  if (star == nullptr || end - star < 3) return false;
  unsigned sum = 0;
  for (const char* at = line + 1; at < star; ++at) sum ^= static_cast<unsigned char>(*at);
  return strtoul(std::string(star + 1, 2).c_str(), nullptr, 16) == sum;
}

int PlainRead(const char* line, TPlainFix* fix) {
  if (strncmp(line + 3, "RMC,", 4) == 0)
    return sscanf(line + 7, "%lf,%c,%lf,%c,%lf,%c,%lf,%lf,%d", &fix->time, &fix->status, &fix->latitude, &fix->north,
                  &fix->longitude, &fix->east, &fix->speed, &fix->track, &fix->date);
  if (strncmp(line + 3, "GGA,", 4) == 0)
    return sscanf(line + 7, "%lf,%lf,%c,%lf,%c,%d,%d,%lf,%lf", &fix->time, &fix->latitude, &fix->north,
                  &fix->longitude, &fix->east, &fix->quality, &fix->satellites, &fix->hdop, &fix->altitude);
  return 0;
}

void ReadRmcAndGga_sscanf(benchmark::State& state) {
  const std::string& text = RmcAndGga();
  long sentences = CountSentences(text);
  TPlainFix fix;
  double latitudes = 0;
  uint64_t before = AllHeapCalls();
  for (auto _ : state) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
      const char* lineEnd = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
      if (lineEnd == nullptr) lineEnd = end;
      const char* stop = lineEnd > at && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
      if (PlainChecksum(at, stop) && PlainRead(at, &fix) >= 3) latitudes += fix.latitude;
      at = lineEnd + 1;
    }
  }
  benchmark::DoNotOptimize(latitudes);
  CountPerSentence(state, sentences, AllHeapCalls() - before);
}

BENCHMARK(ReadRmcAndGga_varnix)->Name("ReadRmcAndGga/varnix");
BENCHMARK(ReadRmcAndGga_sscanf)->Name("ReadRmcAndGga/sscanf");

int Register() {
  benchmark::RegisterBenchmark("DecodeLogsToJson/varnix", DecodeLogsToJson_varnix)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  if (Gpsdecode().empty()) {
    fprintf(stderr, "gpsdecode not found (VARNIX_BENCH_GPSDECODE, PATH): its comparison is left out\n");
  } else {
    benchmark::RegisterBenchmark("DecodeLogsToJson/gpsdecode", DecodeLogsToJson_gpsdecode)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  return 0;
}
const int KRegistered = Register();

}  // namespace
}  // namespace bench
}  // namespace varnix
