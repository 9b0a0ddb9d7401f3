// strConcat: a string builder that collects pieces and joins them at the end.
#pragma once

#include <string>
#include <vector>

#include "common/variant.h"

namespace sw {

class strConcat {
 public:
  strConcat() { Reset(); }
  // Empties the builder.
  void Reset();
  // Appends one piece, any value taken as its text.
  void Add(const Variant& value);
  // All pieces joined with nothing between them.
  std::string Value() const;

 private:
  static constexpr size_t kGrowBy = 100;  // the piece list grows 100 entries at a time
  std::vector<std::string> pieces_;
};

}  // namespace sw
