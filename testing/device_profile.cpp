/*
 * Builds the table of the device's known models once, on first use, and answers lookups and
 * printing from it. Model fills the four naming fields over a default profile, and MakeKnownModels
 * then changes only the hardware, card and battery fields each model differs in. QX144 and QX740
 * share model id 144 and differ only by the model data file, which RuntimeModelName and
 * RuntimeShortName turn into the name reported.
 */
#include "testing/device_profile.h"

namespace varnix {
namespace testing {
namespace {

const int32_t KModel144 = 144;

TDeviceProfile Model(const char* label, int32_t id, const char* name, const char* shortName) {
  TDeviceProfile profile;
  profile.label = label;
  profile.modelId = id;
  profile.modelName = name;
  profile.shortName = shortName;
  return profile;
}

std::vector<TDeviceProfile> MakeKnownModels() {
  TDeviceProfile qx7 = Model("QX7", 7, "Varnix QX", "QX");
  qx7.handsfree = qx7.lightSensor = false;
  qx7.battery = 35;
  TDeviceProfile qx144 = Model("QX144", KModel144, "Varnix QX 144", "QX 144");
  qx144.lightSensor = false;
  // QX740 keeps model 144's own names; only modelDataFile makes RuntimeModelName answer "Varnix QX
  // 740" for it.
  TDeviceProfile qx740 = Model("QX740", KModel144, "Varnix QX 144", "QX 144");
  qx740.modelDataFile = true;
  qx740.gyro = true;
  TDeviceProfile qx400 = Model("QX400", 400, "Varnix QX 400", "QX 400");
  TDeviceProfile qx400hd = Model("QX400HD", 400, "Varnix QX 400 HD", "QX 400 HD");
  qx400hd.hardDisk = qx400hd.gyro = true;
  qx400hd.card = false;
  qx400hd.battery = 90;
  qx400hd.charging = true;
  return {qx7, qx144, qx740, qx400, qx400hd};
}

}  // namespace

std::string TDeviceProfile::RuntimeModelName() const {
  // Both conditions are needed: QX144 (id 144, no file) gives "Varnix QX 144", and a profile with
  // id 400 and modelDataFile set still gives its own modelName.
  return modelId == KModel144 && modelDataFile ? "Varnix QX 740" : modelName;
}

std::string TDeviceProfile::RuntimeShortName() const {
  return modelId == KModel144 && modelDataFile ? "QX 740" : shortName;
}

const std::vector<TDeviceProfile>& KnownModels() {
  // A function-local static is built on the first call, with thread-safe initialisation, and the
  // reference returned stays valid for the rest of the program.
  static const std::vector<TDeviceProfile> models = MakeKnownModels();
  return models;
}

TDeviceProfile KnownModel(const std::string& label) {
  for (const TDeviceProfile& profile : KnownModels())
    if (profile.label == label) return profile;
  // The fallback default profile has the same fields as the QX400 entry, so an unknown label
  // behaves like QX400.
  return TDeviceProfile();
}

std::ostream& operator<<(std::ostream& out, const TDeviceProfile& profile) {
  return out << profile.label << " (model " << profile.modelId << (profile.modelDataFile ? " with qx740.dat" : "")
             << ", \"" << profile.RuntimeModelName() << "\", card " << (profile.card ? "in" : "out") << ")";
}

}  // namespace testing
}  // namespace varnix
