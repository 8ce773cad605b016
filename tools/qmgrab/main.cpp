// qmgrab: list cameras, browse and change their parameters, and grab images to PNG files through
// the acquisition interface, driven by the host's application operators.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/qmgrab/commands.h"
#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/grab.h"
#include "tools/qmgrab/session.h"
#include "tools/qmgrab/version.h"
#include "tools/qmgrab/view.h"

namespace {

// Defines the qmgrab command line, checks it, and runs the one subcommand chosen. CLI11 writes
// parsed options into local variables of the inner Main, which then loads the interface and hands
// those variables to the matching Run function. Usage mistakes end with their own exit status
// before the interface is loaded where the parser can find them, and later failures are mapped to
// a status by the handlers around the dispatch. The outer main catches whatever still escapes.
bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// CLI11 keeps a reference to `device` and writes to it during parsing, so the variable must
// outlive the parse. Its value at this point is what the help shows as the default.
void AddDeviceOption(CLI::App* command, std::string& device) {
  command
      ->add_option("-d,--device", device,
                   "Device to open: \"default\" (the first camera) or a name that 'qmgrab list' shows")
      ->capture_default_str();
}

}  // namespace

static int Main(int argc, char** argv);

// Nothing escapes the program: a failure the commands do not report themselves (the command line
// not built, memory exhausted) ends it with a message and the failure status.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    // Uses stdio rather than iostreams, as do the other last-resort messages here, and then falls
    // through to the failure status below.
    std::fprintf(stderr, "qmgrab: %s\n", e.what());
  } catch (...) {
    std::fputs("qmgrab: unexpected failure\n", stderr);
  }
  return qmgrab::kExitFailed;
}

static int Main(int argc, char** argv) {
  using namespace qmgrab;
  // Output and messages keep their order when both go to one file or pipe.
  std::cout.setf(std::ios::unitbuf);

  CLI::App app{
      "qmgrab: list Quelmar cameras, show and change their parameters, and grab images to PNG files,\n"
      "through the hAcqQuelmar acquisition interface as an application uses it.",
      "qmgrab"};
  // Exactly one subcommand is required, so the dispatch chain further down finds one of its
  // branches selected.
  app.require_subcommand(1);
  app.set_version_flag("--version", kQmgrabVersionText, "Print the version of qmgrab and exit");
  // Stays empty when the option is not given, and is passed on like that; the fallbacks named in
  // the help text are not resolved in this function.
  std::string interfaceDir;
  app.add_option("--interface-dir", interfaceDir,
                 "Folder of the interface module (default: $QM_HOST_INTERFACE_DIR, else the installed interface "
                 "folder, else the program's folder)");

  CLI::App* list = app.add_subcommand("list", "List the connected cameras: device names, serial numbers, sensor sizes");

  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Show the answer of every information query of the interface");
  info->add_flag("--json", infoJson, "Print JSON instead of text");

  // Each subcommand has its own device variable, so the options stay independent although they
  // share a name and a default.
  std::string paramsDevice = "default";
  bool paramsJson = false;
  CLI::App* params = app.add_subcommand(
      "params", "Show every parameter of an opened camera: value, type, range or values, description");
  AddDeviceOption(params, paramsDevice);
  params->add_flag("--json", paramsJson, "Print JSON instead of a table");

  std::string getDevice = "default";
  std::vector<std::string> getNames;
  bool getAll = false;
  CLI::App* get = app.add_subcommand(
      "get", "Read parameters of an opened camera; query forms such as shutter_range or rotate_values work too");
  AddDeviceOption(get, getDevice);
  // Not marked as required, because --all is the alternative. The rule that one of the two must be
  // given, but not both, is checked by hand after parsing.
  get->add_option("NAME", getNames, "Parameter names");
  get->add_flag("--all", getAll,
                "Every readable parameter as a settings file (NAME = VALUE lines) that grab --load accepts");

  std::string setDevice = "default";
  std::vector<std::string> setAssignments;
  std::string setSave;
  CLI::App* set = app.add_subcommand("set", "Set parameters of an opened camera and print what the camera then holds");
  AddDeviceOption(set, setDevice);
  // At least one assignment must be present, so "set" with only --save is refused by the parser.
  set->add_option("NAME=VALUE", setAssignments,
                  "Assignments; the value is typed as the parameter expects (prefix int:, real: or text: to force)")
      ->required();
  set->add_option("--save", setSave, "Write the settings, as the camera then holds them, to this settings file");
  set->footer(
      "Settings last while the camera stays open: each qmgrab run opens and closes it (--save keeps them for\n"
      "grab --load). Exit status 3 when the camera holds another value than asked.");

  // Most grab options write straight into this structure. Those that need converting (mode,
  // naming, trigger and the negative flags) go to locals first and are copied over just before
  // RunGrab, so a new option of that kind needs a line in both places.
  GrabOptions grab;
  std::string colorSpace = grab.open.color_space;
  bool externalTrigger = false;
  std::string mode = "sync";
  bool noSave = false;
  bool noProgress = false;
  CLI::App* grabCommand = app.add_subcommand("grab", "Grab images and save them as PNG files, then sum up the run");
  AddDeviceOption(grabCommand, grab.open.device);
  grabCommand->add_option("--color-space", colorSpace, "Colour space to open with: Gray, RAW or BGR24")
      ->check(CLI::IsMember({"default", "Gray", "RAW", "BGR24"}, CLI::ignore_case))
      ->capture_default_str()
      ->group("Open parameters");
  // The range only bounds the number and lets -1 through; it does not enforce the listed depths,
  // so 9, for example, passes the parser.
  grabCommand
      ->add_option("--bits", grab.open.bits_per_channel, "Bits per channel: 8, 10 or 12 (-1: the interface's default)")
      ->check(CLI::Range(-1, 64))
      ->capture_default_str()
      ->group("Open parameters");
  grabCommand
      ->add_option("--width", grab.open.image_width,
                   "Image window width, checked against the sensor; images are not cropped (0: the sensor "
                   "width less twice the start column)")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  grabCommand
      ->add_option("--height", grab.open.image_height,
                   "Image window height, checked likewise (0: the sensor height less twice the start row)")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  grabCommand->add_option("--start-row", grab.open.start_row, "First row of the image window")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  grabCommand->add_option("--start-column", grab.open.start_column, "First column of the image window")
      ->check(CLI::NonNegativeNumber)
      ->group("Open parameters");
  // Held as a bool here, but the open parameter is a text, so it is turned into "true" or "false"
  // at dispatch.
  grabCommand->add_flag("--external-trigger", externalTrigger, "Open for external trigger")->group("Open parameters");
  grabCommand->add_option("--load", grab.loadFile, "Settings file (NAME = VALUE lines) to apply before --set")
      ->group("Acquisition");
  grabCommand->add_option("--set", grab.settings, "NAME=VALUE parameter to set before grabbing (repeatable)")
      ->group("Acquisition");
  CLI::Option* count = grabCommand->add_option("-n,--count", grab.count, "Number of grabs")
                           ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
                           ->capture_default_str()
                           ->group("Acquisition");
  CLI::Option* duration = grabCommand->add_option("--duration", grab.duration, "Grab for this many seconds instead")
                              ->check(CLI::PositiveNumber)
                              ->group("Acquisition");
  // Giving both options is a parse error. The default of the count does not trigger it, since only
  // options present on the command line are considered.
  count->excludes(duration);
  grabCommand
      ->add_option("--mode", mode, "sync (one triggered grab each), async, or callback (frames the camera pushes)")
      ->check(CLI::IsMember({"sync", "async", "callback"}, CLI::ignore_case))
      ->capture_default_str()
      ->group("Acquisition");
  // Without this option grab.timeoutMs keeps the initial value from GrabOptions; the range check
  // applies only to a number the user typed.
  grabCommand->add_option("--timeout", grab.timeoutMs, "Grab timeout in milliseconds (default: the interface's, 1000)")
      ->check(CLI::Range(int64_t{1}, int64_t{32767}))
      ->group("Acquisition");
  grabCommand->add_option("-o,--out", grab.outDir, "Folder for the PNG files")->capture_default_str()->group("Output");
  grabCommand->add_option("--prefix", grab.prefix, "File name prefix: PREFIX_000000.png, ...")
      ->capture_default_str()
      ->group("Output");
  std::string nameBy = "grab";
  grabCommand
      ->add_option("--name-by", nameBy,
                   "Number the files by grab (0, 1, ...) or by the camera's frame number (callback mode)")
      ->check(CLI::IsMember({"grab", "frame"}, CLI::ignore_case))
      ->capture_default_str()
      ->group("Output");
  grabCommand->add_option("--every", grab.every, "Save only every K-th frame")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
      ->capture_default_str()
      ->group("Output");
  // The flag is negative while the field grab.save is positive, so it is inverted at dispatch. The
  // progress flag is handled likewise.
  grabCommand->add_flag("--no-save", noSave, "Save nothing (rate measurement)")->group("Output");
  grabCommand->add_flag("--no-progress", noProgress, "No progress bar (shown on a terminal otherwise)")
      ->group("Output");
  grabCommand->footer(
      "PNG files: 8-bit grey, 16-bit grey (samples scaled to the full range, the sensor's bit count in the\n"
      "sBIT chunk) or RGB, with text chunks: grab time, grab and (callback mode) frame number, open parameters,\n"
      "settings. The exit status is 0 when every grab delivered a frame, 3 when a setting was not held.");

  // Declared in this scope so that it lives through both the parse and the call of RunView. The
  // command must be registered before the scan below, which would otherwise report "view" as
  // unknown.
  ViewOptions viewOptions;
  CLI::App* view = AddViewCommand(app, viewOptions);

  // CLI11 reports an unknown first word only as a missing subcommand; name it instead.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The folder is a separate word that would be mistaken for a subcommand, so it is skipped
    // together with its option: in "qmgrab --interface-dir /tmp lst" the word tested is "lst". The
    // form with "=" is a single word with a leading dash and is skipped by the next test.
    if (arg == "--interface-dir") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    bool known = false;
    // The empty filter asks for all registered subcommands; without an argument the call would
    // give the parsed ones, and nothing is parsed yet.
    for (const CLI::App* command : app.get_subcommands({})) known = known || command->check_name(arg);
    if (!known) {
      std::cerr << "qmgrab: unknown subcommand '" << arg
                << "' (list, info, params, get, set, grab or view; see qmgrab --help)\n";
      return kExitUsage;
    }
    // Only the first plain word is tested. Later ones are parameter names, assignments or option
    // values that belong to the subcommand.
    break;
  }

  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must come before the general one. app.exit prints the requested text and gives the exit
    // status, while real mistakes get the tool's own message and the usage status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "qmgrab: " << e.what() << " (see qmgrab --help)\n";
    return kExitUsage;
  }

  // True when both or neither are given. With no names and no --all it compares true with true;
  // with names and --all, false with false. Either one alone makes the sides differ and passes.
  if (*get && getNames.empty() == !getAll) {
    std::cerr << "qmgrab: get takes parameter names (NAME ...) or --all (see qmgrab get --help)\n";
    return kExitUsage;
  }

  int status = kExitOk;
  try {
    // Runs inside the try block and after all command-line checks, so help, version and usage
    // errors work without an interface module.
    LoadInterface(interfaceDir);
    // An App converts to true when it was parsed, which is how the chosen subcommand is
    // recognised.
    if (*list) {
      status = RunList(std::cout, std::cerr);
    } else if (*info) {
      status = RunInfo(infoJson, std::cout);
    } else if (*params) {
      status = RunParams(paramsDevice, paramsJson, std::cout, std::cerr);
    } else if (*get) {
      status = RunGet(getDevice, getNames, getAll, std::cout, std::cerr);
    } else if (*set) {
      status = RunSet(setDevice, setAssignments, setSave, std::cout, std::cerr);
    } else if (*grabCommand) {
      grab.open.color_space = colorSpace;
      grab.open.external_trigger = externalTrigger ? "true" : "false";
      grab.mode = mode == "async" ? GrabMode::kAsync : mode == "callback" ? GrabMode::kCallback : GrabMode::kSync;
      grab.save = !noSave;
      grab.nameBy = nameBy == "frame" ? NameBy::kFrame : NameBy::kGrab;
      // The bar also depends on stderr being a terminal, so messages redirected to a file are not
      // mixed with it.
      grab.progress = !noProgress && StderrIsTerminal();
      status = RunGrab(grab, std::cout, std::cerr);
    } else if (*view) {
      status = RunView(viewOptions, std::cout, std::cerr);
    }
  } catch (const UsageError& e) {
    std::cerr << "qmgrab: " << e.what() << '\n';
    status = kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "qmgrab: " << e.what() << '\n';
    status = kExitFailed;
  }
  // Reached after success and after a handled error alike, so framegrabbers a failed command left
  // open are closed as well. The status was settled before this and is not changed by the cleanup.
  std::cout.flush();
  host::CloseAllFramegrabbers();
  return status;
}
