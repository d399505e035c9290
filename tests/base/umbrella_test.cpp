// The umbrella header compiles on its own, twice (include guards), and gives
// an application every public name it documents.
#include "varnix.h"
#include "varnix.h"

#include <gtest/gtest.h>

TEST(Umbrella, ExampleOfTheHeaderWorks) {
  varnix::CPathString path;
  path.Format("data%02d.chk", 5);
  EXPECT_STREQ(path.Text(), "data05.chk");
  varnix::CInlineString<32> name;
  name.AssignText("client");
  EXPECT_EQ(name.Length(), 6);
  EXPECT_EQ(name.Capacity(), 32);
}

// One version story: the macros are there at compile time, and
// GetSdkVersion reports the interface version they name.
#if !defined(VARNIX_VERSION_NUMBER) || VARNIX_VERSION_NUMBER < 100
#error "the umbrella header gives no usable VARNIX_VERSION_NUMBER"
#endif

TEST(Umbrella, VersionMacrosAndGetSdkVersionAgree) {
  EXPECT_STREQ(VARNIX_VERSION, "0.1.0");
  EXPECT_EQ(VARNIX_VERSION_NUMBER, 100);
  varnix::TVersionInfo version;
  int32_t error = -1;
  EXPECT_EQ(varnix::GetSdkVersion(nullptr, &error, &version), 0);
  EXPECT_STREQ(version.text, VARNIX_INTERFACE_VERSION);
  EXPECT_EQ(version.number, VARNIX_INTERFACE_VERSION_NUMBER);
}
