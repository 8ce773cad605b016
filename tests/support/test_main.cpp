// The main function of the test programs: GoogleTest's, after giving the program a runtime folder of
// its own for the simulated cameras (QM_SIM_RUNTIME_DIR below the one the harness names, else below
// the system's temporary folder). A camera one test program opens is then busy only for that program
// and the programs it starts, never for the tests that run beside it (other test programs of this
// build, or of other checkouts).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::filesystem::path g_runtimeDir;

void RemoveRuntimeDir() {
  std::error_code ec;
  if (!g_runtimeDir.empty()) std::filesystem::remove_all(g_runtimeDir, ec);
}

void UseOwnSimulatorRuntimeDir() {
  namespace fs = std::filesystem;
  const char* named = std::getenv("QM_SIM_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): before any thread
  std::error_code ec;
  fs::path base = named != nullptr && *named != '\0' ? fs::path(named) : fs::temp_directory_path(ec) / "qmsim-tests";
  fs::create_directories(base, ec);
#if defined(_WIN32)
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(getpid());
#endif
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      static_cast<uint64_t>(pid));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("p" + std::to_string(pid) + "-" + std::to_string(rng() % 1000000000ULL));
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      g_runtimeDir = dir;
      break;
    }
  }
  if (g_runtimeDir.empty()) return;  // the simulator then uses the user's folder
  const std::string value = g_runtimeDir.string();
#if defined(_WIN32)
  _putenv_s("QM_SIM_RUNTIME_DIR", value.c_str());
  SetEnvironmentVariableA("QM_SIM_RUNTIME_DIR", value.c_str());
#else
  setenv("QM_SIM_RUNTIME_DIR", value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any thread
#endif
  std::atexit(RemoveRuntimeDir);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    UseOwnSimulatorRuntimeDir();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  } catch (const std::exception& e) {  // a failure outside any test (the runtime folder, the framework)
    std::fprintf(stderr, "test program: %s\n", e.what());
    return 1;
  }
}
