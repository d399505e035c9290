#ifndef VARNIX_TESTING_DEVICE_PROFILE_H
#define VARNIX_TESTING_DEVICE_PROFILE_H

/// @file
/// Device models for the test kit: what the platform driver publishes
/// (the property files of "/proc/morvantis/"), the model data file, the
/// card and the battery, as one profile; the device's known models as ready
/// profiles; and the name of a GoogleTest parameter, to run one test over
/// each model:
///
///     class OnEveryModel : public ::testing::TestWithParam<varnix::testing::TDeviceProfile> {};
///     TEST_P(OnEveryModel, Warns) {
///       varnix::testing::TDeviceOptions options;
///       options.profile = GetParam();
///       varnix::testing::CDeviceFixture device(options);
///       ...
///     }
///     INSTANTIATE_TEST_SUITE_P(Models, OnEveryModel,
///         ::testing::ValuesIn(varnix::testing::KnownModels()), varnix::testing::TProfileName());
///
/// The runtime reads each property once and keeps it for the life of the
/// process: a profile is seen whole by a program started on its device.

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnix {
namespace testing {

struct TDeviceProfile {
  std::string label = "QX400";           ///< a name for test names: letters and digits
  int32_t modelId = 400;                 ///< "modelid"
  bool modelDataFile = false;            ///< "qx740.dat" on the card
  std::string modelName = "Varnix QX 400";  ///< "modelname"
  std::string shortName = "QX 400";      ///< "shortname"
  bool handsfree = true;                 ///< "handsfree"
  bool lightSensor = true;               ///< "lightsensor"
  bool hardDisk = false;                 ///< "harddisk"
  bool gyro = false;                     ///< "gyro"
  bool card = true;                      ///< a card in the slot ("sdcard" says so)
  int battery = -1;                      ///< percent; -1 leaves the battery unread
  bool charging = false;

  /// What the runtime answers for the names: model 144 with the model data
  /// file is "Varnix QX 740" ("QX 740") whatever the files say.
  std::string RuntimeModelName() const;
  std::string RuntimeShortName() const;
};

/// The device's known models: QX7 (model 7, no extra hardware, an old
/// battery), QX144 (model 144 without "qx740.dat"), QX740 (model 144 with
/// it), QX400 (the fixture's default) and QX400HD (a hard disk and a gyro,
/// no card).
const std::vector<TDeviceProfile>& KnownModels();
/// The known model of that label; the default profile when none is.
TDeviceProfile KnownModel(const std::string& label);

/// Names a GoogleTest parameter by its profile's label.
struct TProfileName {
  template <class TInfo>
  std::string operator()(const TInfo& info) const {
    return info.param.label;
  }
};

std::ostream& operator<<(std::ostream& out, const TDeviceProfile& profile);

}  // namespace testing
}  // namespace varnix

#endif
