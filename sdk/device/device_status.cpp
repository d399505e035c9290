/*
 * Device status answers built on the device layer: the storage serial, a value read once and
 * cached, and a setting that is applied only when it changes.
 */
#include <stdio.h>
#include <string.h>

#include "device/device_layer.h"
#include "base/diagnostics.h"
#include "device/platform_properties.h"
#include "device/system_status.h"

namespace varnix {
namespace {

bool gDeviceValueRead;
int gDeviceValue;
int32_t gDeviceSetting = -1;

}  // namespace

// With a hard disk, the disk call writes into a work buffer filled with '0', and every byte is
// copied out; the result is 1 when that call returned 0, else 0. Without a disk, the result is 0
// on success, or -1 after a diagnostic.
int GetSdCardSerial(char* buffer, int32_t& length) {
  length = KDeviceSerialLength;
  if (HasHardDisk()) {
    char work[KDeviceSerialLength];
    memset(work, '0', sizeof work);
    int workLength = KDeviceSerialLength;
    int answer = DeviceReadDiskSerial(work, &workLength);
    memcpy(buffer, work, sizeof work);
    return answer == 0 ? 1 : 0;
  }
  if (DeviceReadSdSerial(buffer) != 0) return 0;
  Diagnostic("Failed to read SD card serial number");
  return -1;
}

int GetDeviceValue() {
  if (!gDeviceValueRead) {
    gDeviceValueRead = true;
    gDeviceValue = DeviceReadValue();
  }
  return gDeviceValue;
}

int GetDeviceSetting() { return gDeviceSetting; }

// Records the value without applying it, so a later SetDeviceSetting with the same value does
// nothing.
int StoreDeviceSetting(int value) {
  gDeviceSetting = value;
  return value;
}

int SetDeviceSetting(int value) {
  if (value == gDeviceSetting) return value;
  gDeviceSetting = value;
  return DeviceApplySetting(value);
}

}  // namespace varnix
