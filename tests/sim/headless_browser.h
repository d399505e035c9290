#ifndef VARNIX_TESTS_SIM_HEADLESS_BROWSER_H
#define VARNIX_TESTS_SIM_HEADLESS_BROWSER_H

// Debian's Chromium, headless, driven over the DevTools protocol through a
// pipe (--remote-debugging-pipe: commands go to its descriptor 3, answers
// and events come from its descriptor 4, each message one JSON text ended
// by a zero byte). No port, no WebSocket: the browser is this test's child
// alone. It gathers what the page does wrong (console errors, uncaught
// exceptions, the browser's own error entries) and every URL it requests.

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnix {
namespace test {

class HeadlessBrowser {
 public:
  HeadlessBrowser() = default;
  ~HeadlessBrowser();  // closes the browser (killed if it lingers), removes its profile
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // The chromium program on PATH, or "".
  static std::string FindChromium();

  // Starts the browser with a fresh profile and opens one page of the given
  // size; false with *problem told.
  bool Start(int width, int height, std::string* problem);
  // Loads the URL and waits for the page's load event.
  bool Navigate(const std::string& url, std::string* problem);
  // The value of a JavaScript expression in the page; null when it threw or
  // the browser did not answer.
  nlohmann::json Evaluate(const std::string& expression);
  // The page as PNG bytes; empty on failure.
  std::string Screenshot();

  const std::vector<std::string>& Errors() const { return errors_; }
  const std::vector<std::string>& Requests() const { return requests_; }

 private:
  // Sends a command (to the page's session unless browserLevel) and waits
  // for its answer, noting the events that come before it; the answer's
  // "result", or null on an error or time-out.
  nlohmann::json Command(const std::string& method, const nlohmann::json& params, bool browserLevel = false,
                         int timeoutMs = 20000);
  // Waits for the page's event of that name.
  bool AwaitEvent(const std::string& method, int timeoutMs);
  bool ReadMessage(nlohmann::json* message, int timeoutMs);
  void Note(const nlohmann::json& event);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string received_;
  int nextId_ = 1;
  std::string session_;
  std::string profile_;
  std::vector<nlohmann::json> pendingEvents_;
  std::vector<std::string> errors_;
  std::vector<std::string> requests_;
};

// Decodes base64 text; false when it is not base64.
bool DecodeBase64(const std::string& text, std::string* bytes);

}  // namespace test
}  // namespace varnix

#endif
