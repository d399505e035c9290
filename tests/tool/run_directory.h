#ifndef VARNIX_TESTS_TOOL_RUN_DIRECTORY_H
#define VARNIX_TESTS_TOOL_RUN_DIRECTORY_H

// What stands in a temporary root's run-time directory, for the tools' tests.

#include <string>
#include <vector>

#include "support/temp_root.h"

namespace varnix {
namespace test {

// The names in the run-time directory, in order.
std::vector<std::string> RunDirectoryNames(const TempRoot& root);

// The same names, each followed by a space.
std::string RunDirectory(const TempRoot& root);

}  // namespace test
}  // namespace varnix

#endif
