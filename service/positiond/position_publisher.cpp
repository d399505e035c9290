#include "position_publisher.h"

#include <string.h>

#include "gps/position_stream.h"

namespace varnix {
namespace positiond {
namespace {

const int64_t KDayMs = 86400000;
// A longer gap between two fixes is a new start of the feed, not lost fixes.
const int64_t KLongestGapMs = 60000;

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool Near(int64_t step, int64_t other) { return (step > other ? step - other : other - step) * 4 <= other; }

void Store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Opens slot for record n: readers see it as being written until Close.
void OpenSlot(uint32_t* sequence, uint32_t n) {
  __atomic_store_n(sequence, n * 2 + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

}  // namespace

bool IsWholeSentence(const char* line, size_t length) {
  if (length < 5 || length > KPositionSentenceBytes || (line[0] != '$' && line[0] != '!')) return false;
  if (line[length - 3] != '*') return false;
  int high = HexValue(line[length - 2]);
  int low = HexValue(line[length - 1]);
  if (high < 0 || low < 0) return false;
  unsigned sum = 0;
  for (size_t i = 1; i < length - 3; ++i) {
    unsigned char ch = static_cast<unsigned char>(line[i]);
    if (ch < 0x20 || ch > 0x7e || ch == '$' || ch == '!' || ch == '*') return false;
    sum ^= ch;
  }
  return sum == static_cast<unsigned>(high * 16 + low);
}

uint32_t CLossEstimate::Lost(const TNmeaFix& fix) {
  if (!(fix.fields & ENmeaHasTime)) return 0;
  int64_t now = ((fix.hour * 60 + fix.minute) * 60 + fix.second) * 1000LL + fix.millisecond;
  int64_t step = last_ < 0 ? -1 : now - last_;
  if (step < 0 && last_ >= 0) step += KDayMs;  // past midnight
  last_ = now;
  if (step <= 0 || step > KLongestGapMs) {
    lastStep_ = -1;
    interval_ = 0;
    same_ = 0;
    return 0;
  }
  // The rate is known once two steps agree (within a quarter: a writer that
  // stamps its epochs with its own clock jitters); another rate is taken
  // when four agree, so that a few lost epochs in a row do not teach a
  // wrong one.
  same_ = lastStep_ > 0 && Near(step, lastStep_) ? same_ + 1 : 1;
  if ((interval_ == 0 && same_ >= 2) || (same_ >= 4 && !Near(step, interval_))) interval_ = step;
  uint32_t lost = 0;
  if (interval_ > 0 && step >= interval_ + interval_ / 2) lost = static_cast<uint32_t>((step + interval_ / 2) / interval_ - 1);
  lastStep_ = step;
  return lost;
}

CPositionPublisher::CPositionPublisher(TPositionRing* ring) : ring_(ring) {
  TPositionRingHeader& top = ring_->header;
  top.magic = KPositionRingMagic;
  top.layout = KPositionRingLayout;
  top.fixSlots = KPositionFixSlots;
  top.sentenceSlots = KPositionSentenceSlots;
  top.fixSlotSize = sizeof(TPositionFixSlot);
  top.sentenceSlotSize = sizeof(TPositionSentenceSlot);
  Store(&top.state, EPositionNoFeed);
}

int CPositionPublisher::State() const { return static_cast<int>(__atomic_load_n(&ring_->header.state, __ATOMIC_RELAXED)); }

bool CPositionPublisher::SetState(int state) {
  if (state == State()) return false;
  Store(&ring_->header.state, static_cast<uint32_t>(state));
  return true;
}

void CPositionPublisher::PublishFix(const TNmeaFix& fix, uint32_t lost) {
  uint32_t n = ring_->header.fixHead;
  TPositionFixSlot& slot = ring_->fixes[n % KPositionFixSlots];
  OpenSlot(&slot.sequence, n);
  counted_ += lost + 1;
  slot.counted = counted_;
  memcpy(&slot.fix, &fix, sizeof fix);
  Store(&slot.sequence, n * 2 + 2);
  Store(&ring_->header.fixHead, n + 1);
}

void CPositionPublisher::PublishSentence(const char* text, size_t length) {
  uint32_t n = ring_->header.sentenceHead;
  TPositionSentenceSlot& slot = ring_->sentences[n % KPositionSentenceSlots];
  OpenSlot(&slot.sequence, n);
  slot.length = static_cast<uint32_t>(length);
  memcpy(slot.text, text, length);
  Store(&slot.sequence, n * 2 + 2);
  Store(&ring_->header.sentenceHead, n + 1);
}

// A sentence starts at every "$" or "!" (what came before it on the line
// is junk) and ends at its line end; only a whole one is handed on, so a
// piece that another reader of the FIFO broke off never reaches a client.
void CPositionPublisher::SplitLines(const char* bytes, size_t length, TPublished* published) {
  for (size_t i = 0; i < length; ++i) {
    char ch = bytes[i];
    if (ch == '$' || ch == '!') {
      lineLength_ = 0;
      lineTooLong_ = false;
    }
    if (ch == '\n') {
      size_t end = lineLength_;
      if (end > 0 && line_[end - 1] == '\r') --end;
      if (!lineTooLong_ && IsWholeSentence(line_, end)) {
        PublishSentence(line_, end);
        ++published->sentences;
      }
      lineLength_ = 0;
      lineTooLong_ = false;
    } else if (lineLength_ < sizeof line_) {
      line_[lineLength_++] = ch;
    } else {
      lineTooLong_ = true;
    }
  }
}

TPublished CPositionPublisher::Take(const char* bytes, size_t length) {
  TPublished published;
  SplitLines(bytes, length, &published);
  int state = State() == EPositionNoFeed ? EPositionNoFix : State();
  size_t used = 0;
  TNmeaFix fix;
  do {
    used += reader_.Feed(bytes + used, length - used);
    while (reader_.TakeFix(&fix)) {
      PublishFix(fix, losses_.Lost(fix));
      ++published.fixes;
      bool position = (fix.fields & ENmeaHasPosition) && fix.mode != ENmeaModeNone;
      state = position ? EPositionHasFix : EPositionNoFix;
    }
  } while (used < length);
  published.stateChanged = SetState(state);
  return published;
}

TPublished CPositionPublisher::LoseFeed() {
  TPublished published;
  reader_.Reset();
  losses_ = CLossEstimate();
  lineLength_ = 0;
  published.stateChanged = SetState(EPositionNoFeed);
  return published;
}

}  // namespace positiond
}  // namespace varnix
