/*
 * Collects the text of each added value in a vector and joins the pieces only when Value is
 * called.
 */
#include "common/str_concat.h"

namespace sw {

void strConcat::Reset() {
  pieces_.clear();
  pieces_.reserve(kGrowBy);
}

void strConcat::Add(const Variant& value) {
  // Capacity grows by a fixed 100 entries, rather than by the vector's own growth rule.
  if (pieces_.size() == pieces_.capacity()) pieces_.reserve(pieces_.capacity() + kGrowBy);
  pieces_.push_back(value.toText());
}

std::string strConcat::Value() const {
  size_t size = 0;
  // Summing the sizes first lets the result be allocated once before the pieces are appended.
  for (const auto& p : pieces_) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : pieces_) out += p;
  return out;
}

}  // namespace sw
