#ifndef VARNIX_TOOL_BOUNDED_MAP_H
#define VARNIX_TOOL_BOUNDED_MAP_H

// A map from names to values that holds at most a given number of entries:
// making room in a full one gives up the entry that came in first. What a
// tool remembers of its neighbours' files is kept in these, so that no
// neighbour can make it grow without end.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

namespace varnix {

template <typename TValue>
class CBoundedMap {
 public:
  explicit CBoundedMap(size_t capacity) : capacity_(capacity) {}

  size_t Size() const { return entries_.size(); }
  bool Full() const { return entries_.size() >= capacity_; }
  TValue* Find(const std::string& key) {
    auto entry = entries_.find(key);
    return entry == entries_.end() ? nullptr : &entry->second.value;
  }
  bool Contains(const std::string& key) const { return entries_.count(key) != 0; }

  // Takes the oldest entry out: false when there is none.
  bool TakeOldest(std::string* key, TValue* value) {
    if (order_.empty()) return false;
    auto oldest = order_.begin();
    auto entry = entries_.find(oldest->second);
    *key = entry->first;
    *value = entry->second.value;
    entries_.erase(entry);
    order_.erase(oldest);
    return true;
  }

  // Adds the entry, or gives an existing one its new value (and makes it
  // the newest). The caller makes room first: a full map takes nothing new.
  bool Put(const std::string& key, const TValue& value) {
    auto entry = entries_.find(key);
    if (entry != entries_.end()) {
      order_.erase(entry->second.order);
      entry->second = TEntry{value, next_};
    } else {
      if (Full()) return false;
      entries_.emplace(key, TEntry{value, next_});
    }
    order_.emplace(next_++, key);
    return true;
  }

  bool Erase(const std::string& key) {
    auto entry = entries_.find(key);
    if (entry == entries_.end()) return false;
    order_.erase(entry->second.order);
    entries_.erase(entry);
    return true;
  }

  void Clear() {
    entries_.clear();
    order_.clear();
  }

  // Every entry, oldest first; the callback may not change the map.
  template <typename TVisit>
  void ForEach(TVisit visit) {
    for (const auto& ordered : order_) visit(ordered.second, entries_.find(ordered.second)->second.value);
  }

 private:
  struct TEntry {
    TValue value;
    uint64_t order;
  };
  size_t capacity_;
  uint64_t next_ = 0;
  std::map<std::string, TEntry> entries_;
  std::map<uint64_t, std::string> order_;
};

}  // namespace varnix

#endif
