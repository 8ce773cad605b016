// Files the tool writes: created beside their target under a temporary name, never through a link,
// and renamed over the target once complete.
#pragma once

#include <cstdio>
#include <string>

namespace qmgrab {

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
};

// Throws ToolError naming the path when something other than a regular file is there (a symbolic
// link included, whatever it points to).
void CheckOutputTarget(const std::string& path);

}  // namespace qmgrab
