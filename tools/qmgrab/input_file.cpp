// Reading the tool's input files without blocking and within a limit.
#include "tools/qmgrab/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/qmgrab/errors.h"

namespace qmgrab {

namespace {

#if defined(_WIN32)
using StatRecord = struct _stat64;
// _O_BINARY keeps the bytes as stored; text mode would turn CR LF into LF and take Ctrl-Z as the
// end of the file.
int OpenForReading(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }
int StatOf(int fd, StatRecord* st) { return ::_fstat64(fd, st); }
long long ReadSome(int fd, char* buffer, size_t size) { return ::_read(fd, buffer, static_cast<unsigned>(size)); }
void CloseFile(int fd) { ::_close(fd); }
bool IsRegular(const StatRecord& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
const char* KindOf(const StatRecord& st) {
  return (st.st_mode & _S_IFMT) == _S_IFDIR   ? "a folder"
         : (st.st_mode & _S_IFMT) == _S_IFCHR ? "a device"
                                              : "not a regular file";
}
#else
using StatRecord = struct stat;
// Without waiting: opening a FIFO without a writer, or some devices, would block.
int OpenForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal given as the path from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor out of programs started later.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
int StatOf(int fd, StatRecord* st) { return ::fstat(fd, st); }
long long ReadSome(int fd, char* buffer, size_t size) { return ::read(fd, buffer, size); }
void CloseFile(int fd) { ::close(fd); }
bool IsRegular(const StatRecord& st) { return S_ISREG(st.st_mode); }
const char* KindOf(const StatRecord& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}
#endif

// Opens the file and checks that it is regular; the descriptor, or -1 with the reason.
int OpenRegular(const std::string& path, std::string* why, StatRecord* st) {
  // Opens first and examines the descriptor, not the path, so the file that was checked is the one
  // read even if the path is replaced meanwhile.
  const int fd = OpenForReading(path);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  if (StatOf(fd, st) != 0) {
    *why = std::strerror(errno);
    CloseFile(fd);
    return -1;
  }
  if (!IsRegular(*st)) {
    *why = std::string("it is ") + KindOf(*st) + ", not a regular file";
    CloseFile(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The limit is inclusive: with 1024, a file of 1024 bytes is returned and one of 1025 is refused.
// An empty file gives an empty string, not an error.
std::string ReadInputFile(const std::string& path, const std::string& what, size_t limit) {
  std::string why;
  StatRecord st{};
  const int fd = OpenRegular(path, &why, &st);
  if (fd < 0) throw ToolError("cannot read the " + what + " " + path + ": " + why);
  std::string bytes;
  std::vector<char> chunk(65536);
  // A file already too large by its recorded size is refused without reading; the loop checks
  // again because the size can change.
  bool tooLarge = st.st_size > static_cast<long long>(limit);
  while (!tooLarge) {
    const long long n = ReadSome(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved before closing, since closing may overwrite errno and the message would then give
      // the wrong reason.
      const int err = errno;
      CloseFile(fd);
      throw ToolError(std::string("cannot read the ")
                          .append(what)
                          .append(" ")
                          .append(path)
                          .append(": ")
                          .append(std::strerror(err)));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      tooLarge = true;  // grew while being read
      break;
    }
    bytes.append(chunk.data(), static_cast<size_t>(n));
  }
  CloseFile(fd);
  if (tooLarge) {
    throw ToolError("cannot read the " + what + " " + path + ": larger than " + std::to_string(limit >> 10) + " KiB");
  }
  return bytes;
}

// Opens and closes the file without reading it, so a nullopt says nothing about its size or about
// read errors, which surface in ReadInputFile.
std::optional<std::string> InputFileFault(const std::string& path) {
  std::string why;
  StatRecord st{};
  const int fd = OpenRegular(path, &why, &st);
  if (fd < 0) return why;
  CloseFile(fd);
  return std::nullopt;
}

}  // namespace qmgrab
