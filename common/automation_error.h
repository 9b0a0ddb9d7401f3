// The one error type of the automation runtime: a number, a description and a source,
// with the runtime's standard numbers and English texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace sw {

// Standard runtime error numbers used across the system.
enum ErrorNumber : int32_t {
  kErrInvalidCall = 5,              // "Invalid procedure call or argument"
  kErrOverflow = 6,                 // "Overflow"
  kErrOutOfMemory = 7,              // "Out of memory"
  kErrSubscript = 9,                // "Subscript out of range"
  kErrTypeMismatch = 13,            // "Type mismatch"
  kErrInternal = 51,                // "Internal error"
  kErrFileNotFound = 53,            // "File not found"
  kErrPathFileAccess = 75,          // "Path/File access error"
  kErrPathNotFound = 76,            // "Path not found"
  kErrObjectNotSet = 91,            // "Object variable or With block variable not set"
  kErrInvalidPropertyValue = 380,   // "Invalid property value"
  kErrInvalidPropertyIndex = 381,   // "Invalid property array index"
  kErrObjectRequired = 424,         // "Object required"
  kErrCantCreateObject = 429,       // "ActiveX component can't create object"
  kErrNotSupported = 438,           // "Object doesn't support this property or method"
  kErrAutomation = 440,             // "Automation error"
  kErrArgumentNotOptional = 449,    // "Argument not optional"
  kErrWrongArguments = 450,         // "Wrong number of arguments or invalid property assignment"
  kErrDuplicateKey = 457,           // "This key is already associated with an element of this collection"
  kErrServerUnavailable = 462,      // "The remote server machine does not exist or is unavailable"
};

// The runtime's text for a standard error number; "Application-defined or object-defined error"
// for any number it does not know.
const char* standardErrorText(int32_t number);

class AutomationError : public std::exception {
 public:
  // A standard error with its standard text.
  explicit AutomationError(int32_t number);
  AutomationError(int32_t number, std::string description, std::string source = {});

  int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  const std::string& source() const { return source_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  std::string description_;
  std::string source_;
};

// Raises a standard error.
[[noreturn]] void raiseError(int32_t number);
[[noreturn]] void raiseError(int32_t number, std::string description, std::string source = {});

// The exception in flight as an automation error. Must be called inside a catch block:
// an AutomationError passes unchanged, std::bad_alloc becomes 7, a file-system error 75,
// anything else 51 with its message.
AutomationError currentError();

}  // namespace sw
