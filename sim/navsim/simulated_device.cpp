/*
 * Keeps the simulated navigator, a bounded log of calls and the counters behind one mutex, and
 * announces changes through a version number and a condition variable. Record, RecordReply and the
 * viewer counts end with Changed, which bumps the version and wakes Wait. Readers take the state
 * under the same mutex, either in place through Read or as a Snapshot copy.
 */
#include "simulated_device.h"

#include <utility>

#include "base/format.h"

namespace varnix {
namespace sim {

CSimulatedDevice::CSimulatedDevice(std::string deviceId) : start_(TClock::now()), navigator_(std::move(deviceId)) {}

double CSimulatedDevice::Now() const { return std::chrono::duration<double>(TClock::now() - start_).count(); }

std::vector<std::string> CSimulatedDevice::Answer(const std::vector<std::string>& request, bool* stop) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Now is taken inside the lock, so answers see clock values in the order they are served.
  return navigator_.Answer(request, Now(), stop);
}

uint64_t CSimulatedDevice::Record(TCallRecord record) {
  // Texts are cut before the mutex is taken, which keeps the hold short.
  for (std::string& field : record.request) record.cut |= CutText(&field, KMostTextBytes);
  record.cut |= CutText(&record.reply, KMostLoggedReplyBytes);
  std::lock_guard<std::mutex> hold(mutex_);
  // Numbers come from the call counter under the mutex, so they run 1, 2, 3 in the order the
  // records arrive.
  record.number = ++counters_.calls;
  if (record.reply.empty() || TextToInt(record.reply.c_str()) != 0) ++counters_.errorReplies;
  log_.push_back(std::move(record));
  // With KLogSize 50, the 51st record pushes out the first.
  if (log_.size() > KLogSize) log_.pop_front();
  Changed();
  return counters_.calls;
}

void CSimulatedDevice::RecordReply(uint64_t number, int64_t micros, bool written) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!written) ++counters_.unwrittenReplies;
  // The search starts at the newest end, where a just-recorded call sits; if the call has been
  // pushed out of the log meanwhile, only the counter is updated.
  for (auto call = log_.rbegin(); call != log_.rend(); ++call) {
    if (call->number != number) continue;
    call->micros = micros;
    call->written = written;
    break;
  }
  Changed();
}

// There is no Changed here, so these counts do not wake Wait.
void CSimulatedDevice::CountGpsEpochs(uint64_t written, uint64_t dropped) {
  std::lock_guard<std::mutex> hold(mutex_);
  counters_.gpsEpochs += written;
  counters_.gpsDropped += dropped;
}

bool CSimulatedDevice::AddViewer(int most) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (counters_.viewers >= most) return false;
  ++counters_.viewers;
  Changed();
  return true;
}

void CSimulatedDevice::RemoveViewer() {
  std::lock_guard<std::mutex> hold(mutex_);
  --counters_.viewers;
  Changed();
}

void CSimulatedDevice::Changed() {
  ++version_;
  changed_.notify_all();
}

std::shared_ptr<const TDeviceSnapshot> CSimulatedDevice::Snapshot() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::make_shared<const TDeviceSnapshot>(TDeviceSnapshot{version_, Now(), navigator_, log_, counters_});
}

uint64_t CSimulatedDevice::Version() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return version_;
}

uint64_t CSimulatedDevice::Wait(uint64_t seen, bool wakeOnChange, TClock::time_point until) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // Without wakeOnChange, only the deadline or Stop ends the wait; the predicate also absorbs
  // spurious wake-ups.
  changed_.wait_until(hold, until, [&] { return stopping_ || (wakeOnChange && version_ != seen); });
  return version_;
}

void CSimulatedDevice::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  // This flag is never reset, so every later Wait returns at once.
  stopping_ = true;
  changed_.notify_all();
}

bool CSimulatedDevice::Stopping() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopping_;
}

}  // namespace sim
}  // namespace varnix
