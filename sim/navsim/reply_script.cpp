/*
 * Loads a reply script from a file into per-call lists of reply texts and hands the replies out
 * one at a time. Load checks and reads the file, then passes its text to Parse. Parse checks each
 * call name against the navigator catalogue and appends the reply to that call's list. Next walks
 * each list with a counter of its own.
 */
#include "reply_script.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace sim {

bool CReplyScript::Load(const std::string& path, std::string* problem) {
  problem->clear();
  // Without blocking on a FIFO, and only a regular file of a sane size: a
  // device or a directory is no script.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  std::string text;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *problem = "cannot read " + path + ": not a regular file";
  } else if (info.st_size > KMaxSize) {
    *problem = "cannot read " + path + ": larger than " + std::to_string(KMaxSize) + " bytes";
  } else {
    char buffer[4096];
    ssize_t got;
    // The loop stops once the text exceeds KMaxSize, so at most one buffer beyond the bound is
    // read; a file that grew past fstat's size then fails just below.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= static_cast<size_t>(KMaxSize))
      text.append(buffer, static_cast<size_t>(got));
    if (got < 0) *problem = "cannot read " + path + ": " + strerror(errno);
    else if (text.size() > static_cast<size_t>(KMaxSize)) *problem = "cannot read " + path + ": it grew while read";
  }
  close(fd);
  return problem->empty() && Parse(text, problem);
}

bool CReplyScript::Parse(const std::string& text, std::string* problem) {
  std::istringstream lines(text);
  std::string line;
  // Skipped lines still count, so the number in a problem matches the file's line.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t gap = line.find_first_of(" \t");
    std::string call = line.substr(0, gap);
    if (FindNavigatorCall(call.c_str()) == nullptr) {
      *problem = "line " + std::to_string(number) + ": " + call + " is no call of the catalogue";
      return false;
    }
    // Only the first blank or tab separates; any further blanks stay in the reply. Lists are
    // appended to and never cleared, and a failing line leaves the replies of earlier lines
    // stored.
    replies_[call].push_back(gap == std::string::npos ? "" : line.substr(gap + 1));
  }
  return true;
}

bool CReplyScript::Next(const std::string& call, std::string* reply) {
  auto found = replies_.find(call);
  if (found == replies_.end()) return false;
  size_t& used = used_[call];
  *reply = found->second[used < found->second.size() ? used : found->second.size() - 1];
  ++used;
  return true;
}

}  // namespace sim
}  // namespace varnix
