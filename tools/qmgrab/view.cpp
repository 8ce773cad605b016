// The view subcommand: opens the camera, serves the viewer page and its interface on a local
// address, and runs until interrupted; then the server stops and the camera is closed.
#include "tools/qmgrab/view.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <cerrno>
#endif

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/session.h"
#include "tools/qmgrab/values.h"
#include "tools/qmgrab/view_camera.h"
#include "tools/qmgrab/view_server.h"

namespace qmgrab {

namespace {

// Waiting for Ctrl-C or a termination request, whichever thread the system hands it to.
#if defined(_WIN32)
HANDLE g_interrupted = nullptr;

// Windows calls this on a thread of its own, so it only sets the event and leaves the shutdown to
// the thread in WaitForInterrupt. TRUE marks Ctrl-C as handled; with FALSE the default handler
// would end the process before the camera is closed.
BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_interrupted);
  return TRUE;
}

void PrepareInterrupt() {
  // The event exists before the handler that sets it is installed. It is manual-reset and starts
  // unset, so an interrupt that comes before WaitForInterrupt is kept and ends that wait at once.
  g_interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForInterrupt() { WaitForSingleObject(g_interrupted, INFINITE); }
#else
int g_wakePipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions: write is one, locking a mutex is
// not. The byte stays in the pipe until WaitForInterrupt reads it.
void OnSignal(int) {
  const char byte = 1;
  const ssize_t written = write(g_wakePipe[1], &byte, 1);
  (void)written;
}

void PrepareInterrupt() {
  if (pipe(g_wakePipe) != 0) throw ToolError("cannot make the interrupt pipe");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a browser that goes mid-frame is an error of that write only
}

void WaitForInterrupt() {
  char byte = 0;
  // EINTR only means that a signal broke off the read, so it reads again and, after SIGINT or
  // SIGTERM, finds the byte that OnSignal wrote. A signal that came earlier has left its byte, and
  // the read returns at once.
  while (read(g_wakePipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}
#endif

}  // namespace

// The parser keeps references to the fields of options and fills them while parsing, so options
// must outlive the parse. capture_default_str takes the value a field holds at this moment as the
// default in the help text, so defaults must be set before this call.
CLI::App* AddViewCommand(CLI::App& app, ViewOptions& options) {
  CLI::App* view =
      app.add_subcommand("view", "Show the camera live in a web browser: image, histogram, parameters, snapshots");
  view->add_option("-d,--device", options.open.device,
                   "Device to open: \"default\" (the first camera) or a name that 'qmgrab list' shows")
      ->capture_default_str();
  view->add_option("--color-space", options.colorSpace, "Colour space to open with: Gray, RAW or BGR24")
      ->check(CLI::IsMember({"default", "Gray", "RAW", "BGR24"}, CLI::ignore_case))
      ->capture_default_str()
      ->group("Open parameters");
  view->add_option("--bits", options.open.bits_per_channel,
                   "Bits per channel: 8, 10 or 12 (-1: the interface's default)")
      ->check(CLI::Range(-1, 64))
      ->capture_default_str()
      ->group("Open parameters");
  view->add_option("--width", options.open.image_width, "Image width (0: the sensor width less twice the start column)")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  view->add_option("--height", options.open.image_height,
                   "Image height (0: the sensor height less twice the start row)")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  view->add_option("--start-row", options.open.start_row, "First row of the image window")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  view->add_option("--start-column", options.open.start_column, "First column of the image window")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  view->add_flag("--external-trigger", options.externalTrigger, "Open for external trigger")->group("Open parameters");
  view->add_option("--set", options.settings, "NAME=VALUE parameter to set after opening (repeatable)")
      ->group("Acquisition");
  view->add_option("--mode", options.mode, "sync, async or callback (changeable on the page)")
      ->check(CLI::IsMember({"sync", "async", "callback"}, CLI::ignore_case))
      ->capture_default_str()
      ->group("Acquisition");
  // The range lets RunView narrow the port to uint16_t without loss.
  view->add_option("--port", options.port, "TCP port to serve on (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str()
      ->group("Server");
  view->add_option("--bind", options.bind,
                   "IP address to serve on; another than 127.0.0.1 makes the camera reachable from other machines")
      ->capture_default_str()
      ->group("Server");
  view->add_option("-o,--out", options.outDir, "Folder for snapshots and the recordings started on the page")
      ->capture_default_str()
      ->group("Server");
  view->add_option("--record", options.recordDir,
                   "Record from the start into this folder: PNG files as 'qmgrab grab' saves them")
      ->group("Recording");
  // At least 1, so the cast to uint64_t in RunView cannot wrap a negative number.
  view->add_option("--every", options.recordEvery, "Save every k-th frame when recording")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str()
      ->group("Recording");
  view->footer(
      "Open the printed address in a browser on this machine. Stop with Ctrl-C: the camera is closed.\n"
      "Every change on the page goes through the interface's parameter routines, as in an application.");
  return view;
}

int RunView(ViewOptions options, std::ostream& out, std::ostream& err) {
  std::vector<Assignment> settings;
  // Parsed before anything is started: a text without '=' throws UsageError while no server runs
  // and no camera is open.
  for (const std::string& text : options.settings) settings.push_back(ParseAssignment(text));
  options.open.color_space = options.colorSpace;
  options.open.external_trigger = options.externalTrigger ? "true" : "false";
  const GrabMode mode = options.mode == "async"      ? GrabMode::kAsync
                        : options.mode == "callback" ? GrabMode::kCallback
                                                     : GrabMode::kSync;
  // Ahead of the threads and the camera: a Ctrl-C during a slow open is remembered and ends the
  // wait below, so the camera is still closed in order.
  PrepareInterrupt();
#if !defined(_WIN32)
  // Frames of large sensors are tens of megabytes: kept in the heap and reused instead of being
  // mapped and unmapped for every frame (whose pages the system would clear each time).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif

  // Declared before the server, which is built on a reference to it, so on leaving the function
  // the server is destroyed first.
  ViewCamera camera;
  ViewServer server(camera, ViewServerOptions{options.bind, static_cast<uint16_t>(options.port), options.outDir,
                                              options.recordDir, static_cast<uint64_t>(options.recordEvery)});
  server.Start();
  // Returns after the open and, if that worked, after every setting has been tried. A code above
  // H_MSG_OK can also come from a refused setting, with the camera open.
  const uint32_t code = camera.Start(options.open, mode, settings);
  if (code > H_MSG_OK) {
    // The viewer still serves: another camera or other open parameters can be chosen on the page.
    const CameraStatus failed = camera.Status();
    err << "qmgrab: " << (failed.openError.code != 0 ? failed.openError.text : failed.lastError.text) << '\n';
  }
  const CameraStatus status = camera.Status();
  out << "Viewer of " << (status.open ? DisplayText(status.device) : "(no camera open)") << " at " << server.url()
      << '\n';
  if (options.bind != "127.0.0.1") {
    out << "  (served on " << options.bind << ": anyone who reaches this address can change the camera)\n";
  }
  // Flushed because the thread blocks next: in a pipe or a file the address could otherwise sit in
  // the buffer until the end.
  out << "Press Ctrl-C to stop.\n" << std::flush;

  WaitForInterrupt();
  server.Stop();  // a recording ends with the file being written
  // Joins the worker thread, which closes the device as it ends, so the next message is true when
  // printed. The destructor's second Stop finds nothing to join.
  camera.Stop();
  out << "Viewer stopped; camera closed.\n";
  return kExitOk;
}

}  // namespace qmgrab
