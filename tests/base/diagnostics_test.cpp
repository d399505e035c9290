// The runtime's diagnostic lines: on standard output by default, or each to
// an installed sink with its exact text and nothing on standard output.
#include "base/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/host_root.h"
#include "device/boot_version.h"
#include "device/platform_properties.h"
#include "device/system_status.h"
#include "process/instance_registry.h"
#include "process/launcher_client.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

// Standard output (file descriptor 1) goes to a file of its own while the
// object lives; Text() tells what was written there.
class StdoutCapture {
 public:
  // Flushing stdio first sends anything printed before the capture to the real standard output,
  // not into the capture file.
  StdoutCapture() {
    fflush(stdout);
    // mkstemp fills in the XXXXXX and opens the file. Unlinking it at once leaves no name in /tmp,
    // while the open descriptor keeps its bytes readable.
    char name[] = "/tmp/varnix-stdout-XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    // saved_ keeps a duplicate of the real standard output so Restore can put it back. dup2 then
    // points descriptor 1 at the capture file.
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
  }
  ~StdoutCapture() { Restore(); }
  // Restore runs first so that stdio's buffer is flushed into the file before it is read. The
  // offset is moved back to 0 because the writes left it at the end. A second call reads the same
  // text again, since Restore then does nothing.
  std::string Text() {
    Restore();
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(file_, 0, SEEK_SET);
    while ((n = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  // saved_ of -1 marks output as already restored, so the destructor after Text neither restores
  // again nor closes saved_ a second time.
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

// The sink callback receives the opaque pointer given to SetDiagnosticSink, which here is a
// std::vector<std::string>, and stores each line as passed. The expected lines carry no newline.
void Collect(const char* line, void* lines) { static_cast<std::vector<std::string>*>(lines)->push_back(line); }

struct Diagnostics : ::testing::Test {
  // The default sink comes back after each test, so a sink that writes into a test's local vector
  // never outlives that vector.
  ~Diagnostics() override { SetDiagnosticSink(nullptr, nullptr); }
  test::TempRoot root;
};

// provoke runs against a fresh TempRoot. lines builds the expected lines from that same root,
// because several messages quote rooted paths.
struct TCase {
  const char* what;
  std::function<void(const test::TempRoot&)> provoke;
  std::function<std::vector<std::string>(const test::TempRoot&)> lines;
};

// One case for each kind of diagnostic line the runtime writes.
const TCase KCases[] = {
    {"a property file that is missing",
     [](const test::TempRoot&) {
       int32_t value;
       GetProcInt("nosuch", value);
     },
     [](const test::TempRoot& root) {
       // root(...) turns a device path into its path under the temporary root, and that is the
       // path the message quotes.
       return std::vector<std::string>{"GetProcInt: Unable to open " + root("/proc/morvantis/nosuch") +
                                       ": No such file or directory"};
     }},
    {"a property file without a number",
     [](const test::TempRoot& root) {
       root.WriteFile("/proc/morvantis/level", "high\n");
       int32_t value;
       GetProcInt("level", value);
     },
     [](const test::TempRoot& root) {
       return std::vector<std::string>{"GetProcInt: Unable to read value from " + root("/proc/morvantis/level")};
     }},
    {"an empty property text",
     [](const test::TempRoot& root) {
       root.WriteFile("/proc/morvantis/name", "");
       char text[16];
       GetProcString("name", text, sizeof text);
     },
     [](const test::TempRoot& root) {
       return std::vector<std::string>{"GetProcString: Unable to read string from " + root("/proc/morvantis/name")};
     }},
    {"the boot loader version",
     [](const test::TempRoot& root) {
       // The file is exactly 16 bytes: "5.18" followed by twelve NULs. The std::string length
       // constructor keeps the NULs, and the quoted version stops at the first one.
       root.WriteFile("/mnt/flash/sysfile/bootver", std::string("5.18\0\0\0\0\0\0\0\0\0\0\0\0", 16));
       ReadBootLoaderVersionFile();
     },
     [](const test::TempRoot&) { return std::vector<std::string>{"Boot loader version \"5.18\""}; }},
    {"a boot loader version file that is too short",
     [](const test::TempRoot& root) {
       root.WriteFile("/mnt/flash/sysfile/bootver", "V1");
       ReadBootLoaderVersionFile();
     },
     [](const test::TempRoot& root) {
       // "V1" is 2 bytes, and the message compares that count with the 16 bytes it needs.
       return std::vector<std::string>{"GetBootLoaderVersion: Read 2 bytes from " + root("/mnt/flash/sysfile/bootver") +
                                       ", should be 16!"};
     }},
    {"memory figures that are missing",
     [](const test::TempRoot& root) {
       // A meminfo that holds only MemTotal lacks all three figures the message names.
       root.WriteFile("/proc/meminfo", "MemTotal: 1000 kB\n");
       GetFreeMemory();
     },
     [](const test::TempRoot&) { return std::vector<std::string>{"CommitLimit, Committed_AS or Cached not filled in!"}; }},
    {"the instance registry, first and second opening",
     [](const test::TempRoot&) {
       // Within one process the first opening reports MASTER mode and the second reports SLAVE
       // mode, as the expected lines show.
       OpenUiPidFile(0);
       CloseUiPidFile();
       OpenUiPidFile(0);
       CloseUiPidFile();
     },
     [](const test::TempRoot&) {
       return std::vector<std::string>{"Opening in MASTER mode", "Opening in SLAVE mode"};
     }},
    {"a host root that is too long",
     [](const test::TempRoot& root) {
       // One slash plus KMaxHostRootLength characters is one character over the limit. The case's
       // own root is set again afterwards so the refusal does not affect later work.
       SetHostRoot(("/" + std::string(KMaxHostRootLength, 'r')).c_str());
       SetHostRoot(root.Path().c_str());
     },
     [](const test::TempRoot&) {
       return std::vector<std::string>{"VARNIX_ROOT: longer than " + std::to_string(KMaxHostRootLength) +
                                       " characters; every device path is unusable"};
     }},
    {"a master that cannot reach the launcher",
     [](const test::TempRoot&) {
       // In MASTER mode with no launcher listening, the send, receive and close steps each report
       // a failure, and then the launch reports a child_pid of -1 and the failure.
       OpenUiPidFile(1);
       LaunchAdditionalProcess("/bin/app");
       CloseUiPidFile();
     },
     [](const test::TempRoot&) {
       return std::vector<std::string>{"Opening in MASTER mode", "Send: Server not responding!",
                                       "Receive: Server not responding!", "Close: Server not responding!",
                                       "child_pid is -1", "Launching additional process failed!"};
     }},
    {"a launcher that does not answer",
     [](const test::TempRoot&) { LaunchProcess("/bin/app"); },
     [](const test::TempRoot&) {
       return std::vector<std::string>{"Send: Server not responding!", "Receive: Server not responding!",
                                       "Close: Server not responding!"};
     }},
};

TEST_F(Diagnostics, EachLineReachesTheSinkWithItsExactTextAndNoneReachesStandardOutput) {
  // Each case gets its own root and an empty vector. The sink is installed before the capture
  // starts, so any stray write to standard output fails the first expectation.
  for (const TCase& c : KCases) {
    test::TempRoot caseRoot;
    std::vector<std::string> lines;
    SetDiagnosticSink(Collect, &lines);
    StdoutCapture output;
    c.provoke(caseRoot);
    EXPECT_EQ(output.Text(), "") << c.what;
    EXPECT_EQ(lines, c.lines(caseRoot)) << c.what;
  }
}

// No sink is installed here, so each expected line must appear on standard output, in order, each
// followed by one newline.
TEST_F(Diagnostics, GoToStandardOutputByDefaultOneLineEach) {
  std::string expected;
  for (const TCase& c : KCases) {
    test::TempRoot caseRoot;
    StdoutCapture output;
    c.provoke(caseRoot);
    std::string text;
    for (const std::string& line : c.lines(caseRoot)) text += line + "\n";
    EXPECT_EQ(output.Text(), text) << c.what;
  }
}

// Read once per process, so in a test of its own.
TEST_F(Diagnostics, TheReducedBootLoaderVersionReachesTheSink) {
  // The bootver file is the same 16-byte one as in the cases. The reduced integer is not fixed in
  // advance, so the expected second line is built from the value GetBootLoaderVersion returned.
  root.WriteFile("/mnt/flash/sysfile/bootver", std::string("5.18\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  std::vector<std::string> lines;
  SetDiagnosticSink(Collect, &lines);
  StdoutCapture output;
  int32_t version = GetBootLoaderVersion();
  EXPECT_EQ(output.Text(), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"Boot loader version \"5.18\"",
                                             "Boot loader version reduced to integer " + std::to_string(version)}));
}

TEST_F(Diagnostics, SilencedTheyGoNowhereAndTheDefaultComesBack) {
  // DiscardDiagnostic drops every line. Passing nullptr, nullptr afterwards restores the default
  // of standard output.
  SetDiagnosticSink(DiscardDiagnostic, nullptr);
  {
    // The inner block ends this capture before the second capture opens, so the two redirections
    // never overlap.
    StdoutCapture output;
    Diagnostic("%s: %d", "silenced", 1);
    EXPECT_EQ(output.Text(), "");
  }
  SetDiagnosticSink(nullptr, nullptr);
  StdoutCapture output;
  Diagnostic("%s: %d", "back", 2);
  EXPECT_EQ(output.Text(), "back: 2\n");
}

TEST_F(Diagnostics, ALongLineIsCutNotOverrun) {
  std::vector<std::string> lines;
  SetDiagnosticSink(Collect, &lines);
  // 2000 characters go in, and exactly one line of 511 comes out. The text is cut, not split over
  // several sink calls.
  Diagnostic("%s", std::string(2000, 'x').c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(511, 'x'));
}

}  // namespace
}  // namespace varnix
