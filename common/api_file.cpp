/*
 * Copies, deletes, moves and renames files with std::filesystem. Each public method raises a
 * numbered AutomationError when its source is no regular file, builds the full destination path
 * and, except delete, passes it to transfer with the flag sum from flagsFor. transfer turns the
 * flags into the answers a shell operation would otherwise ask for: whether to create a missing
 * folder and what to do with an existing target.
 */
#include "common/api_file.h"

#include <system_error>

#include "common/automation_error.h"

namespace fs = std::filesystem;

namespace sw {
namespace {

constexpr const char* kErrorSource = "FileOperations::CopyFile";

}  // namespace

// Tries "stem - Copy.ext", then numbers from 2 upward: for "to/a.jpg" that gives "to/a -
// Copy.jpg", then "to/a - Copy (2).jpg".
fs::path collisionFreeName(const fs::path& target) {
  const fs::path dir = target.parent_path();
  const std::string stem = target.stem().string(), ext = target.extension().string();
  for (int n = 1;; ++n) {
    fs::path candidate =
        dir / (stem + " - Copy" + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ext);
    std::error_code ec;
    // symlink_status counts a dangling symbolic link as taken, so its name is skipped.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

int32_t APIFile::flagsFor(Operation op) const {
  int32_t flags = 0;
  // Each set property adds its flag; the values are distinct bits, so the sum equals their bitwise
  // OR.
  auto add = [&](bool on, Flag f) { flags += on ? f : 0; };
  switch (op) {
    case kCopy:
    case kMove:
      add(NoConfirm, kNoConfirmation), add(NoConfirmMakeDir, kNoConfirmMakeDir);
      add(RenameOnCollision, kRenameOnCollision), add(Silent, kSilent);
      add(SimpleProgress, kSimpleProgress);
      break;
    case kDelete:
      add(NoConfirm, kNoConfirmation), add(Silent, kSilent), add(SimpleProgress, kSimpleProgress);
      break;
    case kRename: add(RenameOnCollision, kRenameOnCollision), add(Silent, kSilent); break;
  }
  return flags;
}

bool APIFile::FileFound(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports false instead of throwing; a folder is false too.
  return !path.empty() && fs::is_regular_file(path, ec);
}

void APIFile::transfer(Operation op, const fs::path& from, fs::path to, int32_t flags) {
  std::error_code ec;
  // Either flag lets a missing destination folder be created; without both, a missing folder drops
  // the operation.
  const bool mayMakeDir = flags & (kNoConfirmation | kNoConfirmMakeDir);
  if (!to.parent_path().empty() && !fs::is_directory(to.parent_path(), ec)) {
    if (!mayMakeDir) return;  // would ask to create the folder
    fs::create_directories(to.parent_path(), ec);
    if (ec) return;
  }
  // An existing target is left alone when it is the source itself, renamed with RenameOnCollision,
  // replaced with NoConfirm, and with neither the operation is dropped.
  if (fs::exists(fs::symlink_status(to, ec))) {
    if (fs::equivalent(from, to, ec)) return;
    if (flags & kRenameOnCollision) {
      to = collisionFreeName(to);
    } else if (!(flags & kNoConfirmation)) {
      return;  // would ask whether to replace it
    }
  }
  // The outcome is not checked: a refused or failed operation passes silently.
  if (op == kCopy) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  } else {
    // kMove and kRename both come here; a move across file systems becomes a copy, then removal of
    // the source once the copy succeeded.
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::remove(from, ec);
    }
  }
}

void APIFile::CopyFile(const std::string& Filename, const std::string& ToDir) {
  if (!FileFound(Filename)) {
    raiseError(kErrCopyNotFound,
               "APIFileOperations.CopyFile cannot execute because the file to copy from (" +
                   Filename + ") cannot be found.",
               kErrorSource);
  }
  transfer(kCopy, Filename, fs::path(ToDir) / fs::path(Filename).filename(), flagsFor(kCopy));
}

void APIFile::DeleteFile(const std::string& Filename) {
  if (!FileFound(Filename)) {
    raiseError(kErrDeleteNotFound,
               "APIFileOperations.DeleteFile cannot execute because the file to be deleted (" +
                   Filename + ") cannot be found.",
               kErrorSource);
  }
  std::error_code ec;
  fs::remove(Filename, ec);
}

void APIFile::MoveFile(const std::string& Filename, const std::string& DestName) {
  if (!FileFound(Filename)) {
    raiseError(kErrMoveNotFound,
               "APIFileOperations.MoveFile cannot execute because the file to move (" + Filename +
                   ") cannot be found.",
               kErrorSource);
  }
  std::error_code ec;
  fs::path to = DestName;
  // A trailing slash marks DestName as a folder even before it exists: moving "/a/x.jpg" to
  // "/new/" targets "/new/x.jpg".
  if (fs::is_directory(to, ec) || DestName.ends_with('/')) to /= fs::path(Filename).filename();
  transfer(kMove, Filename, to, flagsFor(kMove));
}

void APIFile::RenameFile(const std::string& Filename, const std::string& Target) {
  if (!FileFound(Filename)) {
    raiseError(kErrRenameNotFound,
               "APIFileOperations.RenameFile cannot execute because the file to be renamed (" +
                   Filename + ") cannot be found.",
               kErrorSource);
  }
  fs::path to = Target;
  // Renaming "/d/a.jpg" to "b.jpg" gives "/d/b.jpg".
  if (!to.has_parent_path()) to = fs::path(Filename).parent_path() / to;
  transfer(kRename, Filename, to, flagsFor(kRename));
}

}  // namespace sw
