// Output files written without following links: exclusive creation of a temporary file in the
// target's folder, then a rename over the target.
#include "tools/qmgrab/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/qmgrab/errors.h"

namespace qmgrab {

namespace {

// Writes a file so that its final name appears only once the content is complete. OutputFile
// creates a temporary file beside the target, the caller writes to it, and Commit closes it and
// renames it over the target; without a successful Commit the destructor removes it. An
// OutputFolder on the same thread, where supported, keeps the folder open, so that files in it are
// created, checked and renamed relative to that descriptor rather than by path. A target that
// exists and is not a regular file is refused both before writing and again before the rename.
std::string KindOf(const std::filesystem::file_status& status) {
  namespace fs = std::filesystem;
  switch (status.type()) {
    case fs::file_type::symlink:
      return "a symbolic link";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

#if !defined(_WIN32)
// The mask can only be read by setting it, so it is set to 0 and put back at once, on the first
// call only; later changes of the mask are not seen. With a mask of 022 the result is 0666 & ~022
// = 0644.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}
#endif

// The innermost OutputFolder of this thread. Files created on another thread do not see it and
// take the path-based route.
thread_local OutputFolder* t_outputFolder = nullptr;

#if !defined(_WIN32)
// The kind of what is at `name` in the folder, or null when it is missing or a regular file.
const char* TargetFaultAt(int folderFd, const std::string& name) {
  struct stat st {};
  // A failed lookup also counts as no fault, whatever the cause; the create or rename that follows
  // has to report it.
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  return "not a regular file";
}
#endif

}  // namespace

OutputFolder::OutputFolder(const std::string& path) : path_(path) {
#if !defined(_WIN32)
  // O_NOFOLLOW covers only the last part of the path; links in the folders above it are still
  // followed.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved first because lstat may overwrite errno. The extra look is there to name a link
    // plainly, since the error text of the failed open need not mention one.
    const int err = errno;
    struct stat st {};
    const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    throw ToolError("cannot write into the folder " + path + ": " +
                    (link ? std::string("it is a symbolic link") : std::string(std::strerror(err))));
  }
#endif
  // Registered only after the open succeeded, so a throw above leaves the thread's current folder
  // as it was. Saving the previous one makes the objects nest, which requires them to be destroyed
  // in reverse order on the thread that made them.
  previous_ = t_outputFolder;
  t_outputFolder = this;
}

OutputFolder::~OutputFolder() {
  t_outputFolder = previous_;
#if !defined(_WIN32)
  if (fd_ >= 0) ::close(fd_);
#endif
}

void CheckOutputTarget(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the entry itself, not at what a link points to, so a link is reported even when its
  // target is a regular file. Lookup errors are left to the create or rename that follows.
  const fs::file_status status = fs::symlink_status(fs::u8path(path), ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return;
  throw ToolError("refusing to write " + path + ": it is " + KindOf(status) + ", not a regular file");
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  namespace fs = std::filesystem;
  const fs::path target = fs::u8path(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device random;
#if !defined(_WIN32)
  // The folders are compared as normalised text, without asking the file system: "./out" matches
  // "out", but a different route to the same folder does not match and uses the path branch below.
  if (t_outputFolder != nullptr && t_outputFolder->fd() >= 0 &&
      fs::u8path(t_outputFolder->path()).lexically_normal() == folder.lexically_normal()) {
    // Borrowed from the OutputFolder, which closes it, so that object must outlive this one. A
    // descriptor of 0 or more also tells Commit and the destructor to work relative to the folder.
    folderFd_ = t_outputFolder->fd();
    name_ = target.filename().u8string();
    if (const char* kind = TargetFaultAt(folderFd_, name_)) {
      throw ToolError("refusing to write " + path + ": it is " + kind + ", not a regular file");
    }
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
      // For "a.png" this gives a name like ".a.png.123456.tmp". Being in the target's folder keeps
      // the later rename within one folder. Only a name already taken leads to another try, up to
      // 100; other errors end at once.
      const std::string candidate = "." + name_ + "." + std::to_string(random() % 1000000000u) + ".tmp";
      const int fd =
          ::openat(folderFd_, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, NewFileMode());
      if (fd < 0) {
        if (errno == EEXIST) continue;
        throw ToolError("cannot write " + path + ": " + std::strerror(errno));
      }
      file_ = ::fdopen(fd, "wb");
      // The destructor does not run when a constructor throws, so the descriptor and the new file
      // are cleaned up here. errno is saved because the cleanup calls may change it.
      if (file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(folderFd_, candidate.c_str(), 0);
        throw ToolError("cannot write " + path + ": " + std::strerror(err));
      }
      temporaryName_ = candidate;
      temporary_ = (folder / candidate).u8string();
    }
    if (file_ == nullptr) throw ToolError("cannot write " + path + ": no free temporary name in its folder");
    return;
  }
#endif
  // Checked before anything is created, so a refused target leaves no temporary file behind.
  CheckOutputTarget(path);
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    const std::string candidate =
        (folder / ("." + target.filename().u8string() + "." + std::to_string(random() % 1000000000u) + ".tmp"))
            .u8string();
    // Exclusive creation: never an existing file, and never through a link of that name.
#if defined(_WIN32)
    const int fd = ::_open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, NewFileMode());
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw ToolError("cannot write " + path + ": " + std::strerror(errno));
    }
#if defined(_WIN32)
    file_ = ::_fdopen(fd, "wb");
#else
    file_ = ::fdopen(fd, "wb");
#endif
    if (file_ == nullptr) {
      const int err = errno;
#if defined(_WIN32)
      ::_close(fd);
#else
      ::close(fd);
#endif
      std::remove(candidate.c_str());
      throw ToolError("cannot write " + path + ": " + std::strerror(err));
    }
    // Set only once the stream exists; an empty name tells the destructor there is nothing to
    // remove.
    temporary_ = candidate;
  }
  if (file_ == nullptr) throw ToolError("cannot write " + path + ": no free temporary name in its folder");
}

// The stream is closed before the removal, as Windows does not normally delete a file that is
// still open. The target itself is not touched here.
OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (committed_ || temporary_.empty()) return;
#if !defined(_WIN32)
  if (folderFd_ >= 0) {
    ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
    return;
  }
#endif
  std::remove(temporary_.c_str());
}

// May be called only once, as the stream is gone afterwards. A throw leaves committed_ unset, so
// the destructor still removes the temporary file.
void OutputFile::Commit() {
  // Closing flushes buffered data, so a full disk may show up only here. Testing it before the
  // rename keeps a truncated file from replacing a good one. The pointer is cleared even on
  // failure, because the stream must not be closed twice.
  const bool closed = std::fclose(file_) == 0;
  const int closeError = errno;
  file_ = nullptr;
  if (!closed) throw ToolError("cannot write " + path_ + ": " + std::strerror(closeError));
#if !defined(_WIN32)
  if (folderFd_ >= 0) {
    if (const char* kind = TargetFaultAt(folderFd_, name_)) {
      throw ToolError("refusing to write " + path_ + ": it is " + kind + ", not a regular file");
    }
    // Both names are resolved in the open folder, so the rename still reaches the right place if
    // the folder's path has changed since. An existing regular file is replaced in one step.
    if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, name_.c_str()) != 0) {
      throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
    }
    committed_ = true;
    return;
  }
#endif
  // Something put at the target meanwhile is refused as it would have been before.
  CheckOutputTarget(path_);
#if defined(_WIN32)
  // Without the replace flag the move would fail whenever the target already exists.
  if (!::MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw ToolError("cannot write " + path_ + ": error " + std::to_string(::GetLastError()) + " renaming it");
  }
#else
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
  }
#endif
  // Set last, after the rename succeeded; from here on the temporary name no longer exists and the
  // destructor leaves things alone.
  committed_ = true;
}

}  // namespace qmgrab
