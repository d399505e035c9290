#include "device/device_layer.h"

#include <fcntl.h>

#include "base/host_root.h"
#include "base/os.h"
#include "device/decimal_scan.h"

// The fixed answers of a device without a driver for these queries. A port
// to hardware that has one replaces this file.

namespace varnix {
namespace device {
namespace {

// Below a host root (a desktop) the battery is the simulated device's: the
// simulator publishes its raw readings in "/proc/morvantis/battery" as
// "VOLTAGE REFERENCE CURRENT CHARGING". On the device (no root), and where
// the file is missing or malformed, the fixed answers stand.
bool ReadSimulatedBattery(int64_t values[4]) {
  if (HostRoot()[0] == 0) return false;
  CPathString path;
  int fd = os::Open(RootedPath(path, "/proc/morvantis/battery"), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  char text[64];
  ssize_t got = os::Read(fd, text, sizeof text - 1);
  os::Close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    while (IsScanSpace(*at)) ++at;
    int taken = ScanDecimal(at, &values[i]);
    if (taken == 0 || values[i] < 0 || values[i] > 65535) return false;
    at += taken;
  }
  return true;
}

int FixedHasFeature(const char*) { return 0; }
int FixedReadLevel() { return 0; }
int FixedReadState() { return 0; }

int FixedIsCharging() {
  int64_t values[4];
  return ReadSimulatedBattery(values) && values[3] != 0 ? 1 : 0;
}

int FixedReadBattery(TBatteryReading* reading) {
  int64_t values[4];
  if (!ReadSimulatedBattery(values)) return 0;
  reading->voltage = static_cast<uint16_t>(values[0]);
  reading->reference = static_cast<uint16_t>(values[1]);
  reading->current = static_cast<uint16_t>(values[2]);
  return 1;
}

int FixedReadDiskSerial(char*, int* length) {
  *length = 0;
  return 0;
}

int FixedReadSdSerial(char*) { return 1; }
int FixedReadValue() { return 0; }
int FixedApplySetting(int) { return 1; }

}  // namespace

const TDeviceTable gDeviceDefaults = {
    &FixedHasFeature, &FixedReadLevel,      &FixedReadState,    &FixedIsCharging, &FixedReadBattery,
    &FixedReadDiskSerial, &FixedReadSdSerial, &FixedReadValue, &FixedApplySetting,
};

TDeviceTable gDeviceCurrent = {
    &FixedHasFeature, &FixedReadLevel,      &FixedReadState,    &FixedIsCharging, &FixedReadBattery,
    &FixedReadDiskSerial, &FixedReadSdSerial, &FixedReadValue, &FixedApplySetting,
};

void RestoreDeviceDefaults() { gDeviceCurrent = gDeviceDefaults; }

}  // namespace device
}  // namespace varnix
