// The keyed collection: items in the order they were added, reached by 1-based index or by key;
// keys are compared without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/automation_error.h"
#include "common/variant.h"

namespace sw {

template <class T>
class KeyedCollection {
 public:
  // Appends an item; raises 457 when the key is already in use. An empty key adds no key.
  void add(T item, std::string_view key = {}) {
    if (!key.empty()) {
      auto [it, inserted] = keys_.emplace(toLowerAscii(key), items_.size());
      if (!inserted) raiseError(kErrDuplicateKey);
    }
    items_.push_back({std::string(key), std::move(item)});
  }

  // Raises 5 for a key that is not there.
  T& item(std::string_view key) { return items_[indexOf(key)].second; }
  const T& item(std::string_view key) const { return items_[indexOf(key)].second; }

  // 1-based, as the runtime counts; raises 9 outside 1..count.
  T& at(size_t index) {
    if (index < 1 || index > items_.size()) raiseError(kErrSubscript);
    return items_[index - 1].second;
  }

  bool contains(std::string_view key) const { return keys_.count(toLowerAscii(key)) != 0; }

  // Raises 5 for a key that is not there.
  void remove(std::string_view key) {
    size_t i = indexOf(key);
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
    rebuildIndex();
  }

  void clear() {
    items_.clear();
    keys_.clear();
  }

  size_t count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Iterates the items in order, as (key, item) pairs.
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  size_t indexOf(std::string_view key) const {
    auto it = keys_.find(toLowerAscii(key));
    if (it == keys_.end()) raiseError(kErrInvalidCall);
    return it->second;
  }

  void rebuildIndex() {
    keys_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i].first.empty()) keys_.emplace(toLowerAscii(items_[i].first), i);
    }
  }

  std::vector<std::pair<std::string, T>> items_;
  std::unordered_map<std::string, size_t> keys_;
};

}  // namespace sw
