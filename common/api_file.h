// APIFile: copy, delete, move and rename files with the shell file operation's option flags,
// carried out with std::filesystem. Without anyone to answer a question, an operation that
// would have to ask one (replace a file, create a folder) is refused, silently, as a declined
// question would be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sw {

class APIFile {
 public:
  // The shell operation codes and flag values.
  enum Operation : int32_t { kMove = 1, kCopy = 2, kDelete = 3, kRename = 4 };
  enum Flag : int32_t {
    kSilent = 4,
    kRenameOnCollision = 8,
    kNoConfirmation = 16,
    kSimpleProgress = 256,
    kNoConfirmMakeDir = 512,
  };
  // The automation object error base (0x80040000) plus 1000..1003.
  static constexpr int32_t kErrCopyNotFound = static_cast<int32_t>(0x800403E8u);
  static constexpr int32_t kErrDeleteNotFound = static_cast<int32_t>(0x800403E9u);
  static constexpr int32_t kErrMoveNotFound = static_cast<int32_t>(0x800403EAu);
  static constexpr int32_t kErrRenameNotFound = static_cast<int32_t>(0x800403EBu);

  bool NoConfirm = false;
  bool NoConfirmMakeDir = false;
  bool RenameOnCollision = true;
  bool Silent = false;          // no progress display exists here; kept for the flag sum
  bool SimpleProgress = false;  // likewise

  // Copies Filename into the folder ToDir.
  void CopyFile(const std::string& Filename, const std::string& ToDir);
  // Deletes Filename for good (there is no recycle bin).
  void DeleteFile(const std::string& Filename);
  // Moves Filename to DestName: into it when it is a folder, else to that file name.
  void MoveFile(const std::string& Filename, const std::string& DestName);
  // Renames Filename to Target; a Target without a folder stays in Filename's folder.
  void RenameFile(const std::string& Filename, const std::string& Target);

  static bool FileFound(const std::string& path);

  // The flag sum each operation passes, from the properties it uses.
  int32_t flagsFor(Operation op) const;

 private:
  void transfer(Operation op, const std::filesystem::path& from, std::filesystem::path to,
                int32_t flags);
};

// The name a file gets when its target already exists: "name - Copy.ext", then
// "name - Copy (2).ext", and so on, in the same folder.
std::filesystem::path collisionFreeName(const std::filesystem::path& target);

}  // namespace sw
