/*
 * Maps runtime error numbers to their English texts, builds AutomationError values from a number
 * or from a full description and source, and throws them through raiseError. currentError rethrows
 * the active exception inside a nested try, so each kind is caught and translated into an
 * AutomationError. stopAndReport and PassOver rely on this to record failures.
 */
#include "common/automation_error.h"

#include <filesystem>
#include <new>
#include <utility>

namespace sw {

// Any number not listed, including 0 and negative numbers, gets the default text; the table holds
// some numbers that ErrorNumber does not name, such as 3, 11 and 52.
const char* standardErrorText(int32_t number) {
  switch (number) {
    case 3:
      return "Return without GoSub";
    case 5:
      return "Invalid procedure call or argument";
    case 6:
      return "Overflow";
    case 7:
      return "Out of memory";
    case 9:
      return "Subscript out of range";
    case 11:
      return "Division by zero";
    case 13:
      return "Type mismatch";
    case 51:
      return "Internal error";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 55:
      return "File already open";
    case 58:
      return "File already exists";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 70:
      return "Permission denied";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    case 91:
      return "Object variable or With block variable not set";
    case 94:
      return "Invalid use of Null";
    case 380:
      return "Invalid property value";
    case 381:
      return "Invalid property array index";
    case 424:
      return "Object required";
    case 429:
      return "ActiveX component can't create object";
    case 438:
      return "Object doesn't support this property or method";
    case 440:
      return "Automation error";
    case 449:
      return "Argument not optional";
    case 450:
      return "Wrong number of arguments or invalid property assignment";
    case 457:
      return "This key is already associated with an element of this collection";
    case 462:
      return "The remote server machine does not exist or is unavailable";
    default:
      return "Application-defined or object-defined error";
  }
}

AutomationError::AutomationError(int32_t number)
    : number_(number), description_(standardErrorText(number)) {}

AutomationError::AutomationError(int32_t number, std::string description, std::string source)
    : number_(number), description_(std::move(description)), source_(std::move(source)) {}

void raiseError(int32_t number) {
  throw AutomationError(number);
}

void raiseError(int32_t number, std::string description, std::string source) {
  throw AutomationError(number, std::move(description), std::move(source));
}

AutomationError currentError() {
  try {
    // A bare throw rethrows the exception being handled; with none active, std::terminate is
    // called, hence the rule to call this only inside a catch block.
    throw;
  } catch (const AutomationError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return AutomationError(kErrOutOfMemory);
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own message is kept in parentheses after the standard text, so the report
    // still carries the file-system detail.
    return AutomationError(kErrPathFileAccess, std::string(standardErrorText(kErrPathFileAccess)) +
                                                   " (" + e.what() + ")");
  } catch (const std::exception& e) {
    // The order of the handlers matters: AutomationError, std::bad_alloc and filesystem_error all
    // derive from std::exception and must be caught above this clause, or they would all come out
    // as 51.
    return AutomationError(kErrInternal, e.what());
  } catch (...) {
    return AutomationError(kErrInternal);
  }
}

}  // namespace sw
