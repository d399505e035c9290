/*
 * Lists the entries of a temporary root's /var/run, leaving out "." and "..", sorted by name
 * through a set, either as a vector or as one string with a space after each name.
 */
#include "run_directory.h"

#include <dirent.h>

#include <set>

namespace varnix {
namespace test {

std::vector<std::string> RunDirectoryNames(const TempRoot& root) {
  std::set<std::string> names;
  DIR* dir = opendir(root("/var/run").c_str());
  // A run directory that cannot be opened gives no names at all.
  while (struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir != nullptr) closedir(dir);
  return std::vector<std::string>(names.begin(), names.end());
}

std::string RunDirectory(const TempRoot& root) {
  std::string list;
  for (const std::string& name : RunDirectoryNames(root)) list += name + " ";
  return list;
}

}  // namespace test
}  // namespace varnix
