// Files the tool writes: created beside their target under a temporary name, never through a link,
// and renamed over the target once complete.
#pragma once

#include <cstdio>
#include <string>

namespace qmgrab {

// The folder a run writes its files into, opened once (not through a symbolic link) while the object
// lives. On Linux every OutputFile of a path directly in this folder is then created, checked and
// renamed through the folder's descriptor, so a folder on the path swapped for a link during the
// run takes no file: the files go on into the folder that was opened. One per thread at a time.
class OutputFolder {
 public:
  // Throws ToolError naming the folder when it cannot be opened or is a symbolic link.
  explicit OutputFolder(const std::string& path);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
  OutputFolder* previous_ = nullptr;
};

// One output file being written. The target may be missing or a regular file; a symbolic link or
// anything else at the target is refused, and a link planted there while the file is written is
// replaced, never followed.
class OutputFile {
 public:
  // Creates the temporary file. Throws ToolError naming the target when it is a link or not a
  // regular file, or when the temporary file cannot be made in its folder.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return file_; }
  // Closes the file and renames it over the target. Throws ToolError naming the target.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  FILE* file_ = nullptr;
  bool committed_ = false;
  [[maybe_unused]] int folderFd_ = -1;  // the open output folder the file is made in, or -1 (by path; Windows)
  std::string name_;                    // the target's and the temporary file's names in that folder
  std::string temporaryName_;
};

// Throws ToolError naming the path when something other than a regular file is there (a symbolic
// link included, whatever it points to).
void CheckOutputTarget(const std::string& path);

}  // namespace qmgrab
