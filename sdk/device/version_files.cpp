/*
 * Reads two version files into integers. The boot loader version comes from a 16-byte record,
 * reduced to its digits with two fraction places and cached after the first call. The system
 * version is made of the digits on the first line of another file. Every failure yields 0; the
 * boot loader's failures are also logged.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "base/host_root.h"
#include "base/diagnostics.h"
#include "base/os.h"
#include "device/boot_version.h"
#include "device/decimal_scan.h"
#include "device/system_status.h"

namespace varnix {
namespace {

// Checked before each digit is added, so the value stays at most 99999999, well within 32 bits.
const int32_t KSystemVersionLimit = 9999999;  // beyond it, no further digit
const int KBootVersionSize = 16;

bool gBootVersionRead;
int32_t gBootVersion;

// Digits in order, dot starting the fraction; the walk ends at a control
// character, after the second fraction digit or after 16 characters. Bytes
// above 127 are ordinary characters, skipped like letters.
int32_t ReduceBootVersion(const unsigned char* text) {
  // For example, "1.2" gives 12, padded to 120; "12.345" stops after the digit 4 at 1234; "7"
  // becomes 700.
  int64_t version = 0;
  bool inFraction = false;
  int fractionDigits = 0;
  for (int i = 0; i < KBootVersionSize && text[i] >= 32; ++i) {
    if (text[i] == '.') {
      inFraction = true;
    } else if (text[i] >= '0' && text[i] <= '9') {
      version = version * 10 + (text[i] - '0');
      if (inFraction && ++fractionDigits == 2) break;
    }
  }
  for (; fractionDigits < 2; ++fractionDigits) version *= 10;
  return ClampToInt32(version);
}

}  // namespace

int32_t ReadBootLoaderVersionFile() {
  const char* name = "GetBootLoaderVersion";
  CPathString path;
  const char* file = LocationPath(path, ELocationBootVersion);
  int fd = os::Open(file, O_RDONLY, 0);
  if (fd < 0) {
    Diagnostic("%s: Unable to open %s: %s", name, file, strerror(errno));
    return 0;
  }
  unsigned char text[KBootVersionSize];
  int32_t version = 0;
  // Only a read of exactly 16 bytes is reduced; a shorter file gives 0.
  ssize_t got = os::Read(fd, text, sizeof text);
  if (got < 0) {
    Diagnostic("%s: Unable to read %s: %s", name, file, strerror(errno));
  } else if (got != KBootVersionSize) {
    Diagnostic("%s: Read %zd bytes from %s, should be %zu!", name, got, file, sizeof text);
  } else {
    version = ReduceBootVersion(text);
    // The record has no terminator, so its length is given.
    Diagnostic("Boot loader version \"%.*s\"", KBootVersionSize, reinterpret_cast<const char*>(text));
  }
  os::Close(fd);
  return version;
}

int32_t GetSystemVersion() {
  CPathString path;
  FILE* stream = os::Fopen(LocationPath(path, ELocationVersion), "rb");
  if (stream == nullptr) return 0;
  char line[32];
  bool read = os::Fgets(line, sizeof line, stream) != nullptr;
  os::Fclose(stream);
  if (!read) return 0;
  int32_t value = 0;
  for (const char* p = line; *p != 0 && value <= KSystemVersionLimit; ++p)
    if (*p >= '0' && *p <= '9') value = value * 10 + (*p - '0');
  return value;
}

int32_t GetBootLoaderVersion() {
  // A result of 0 is cached too, so the file is read at most once.
  if (gBootVersionRead) return gBootVersion;
  gBootVersionRead = true;
  gBootVersion = ReadBootLoaderVersionFile();
  Diagnostic("Boot loader version reduced to integer %d", gBootVersion);
  return gBootVersion;
}

}  // namespace varnix
