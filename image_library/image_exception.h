// The one failure type inside the image library: a message text that a member of the Image
// object catches at its top level and turns into its error report.
#pragma once

#include <exception>
#include <string>

namespace sw {

class CImageException : public std::exception {
 public:
  explicit CImageException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace sw
