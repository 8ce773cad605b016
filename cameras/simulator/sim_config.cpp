// Configuration text of the simulated cameras: parser, defaults and the built-in camera set.
#include "cameras/simulator/sim_config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cameras/simulator/sim_replay.h"

namespace qmsim {
namespace {

// The error text in ParseConfig repeats this number, so the two must change together.
constexpr int kMaxCameras = 1024;
// Limits preset offsets as well as sizes; the message for the sensor key names the same number.
constexpr int kMaxSensorSide = 16384;
// Matches the 32-byte fields that the device information is copied into.
constexpr size_t kTextField = 32;

// Carriage returns count as blanks, so text with Windows line ends parses alike. A string of
// blanks only comes back empty.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text value: as written, or in double quotes with the escapes \\ \" \n \t \xNN.
bool ParseText(const std::string& raw, std::string* out, std::string* why) {
  // Without a leading quote the value is taken literally, so a backslash in it, as in a Windows
  // path, is an ordinary character.
  if (raw.empty() || raw[0] != '"') {
    *out = raw;
    return true;
  }
  std::string r;
  size_t i = 1;
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') break;
    if (c != '\\') {
      r += c;
      continue;
    }
    // Steps to the character after the backslash, so an escaped quote does not reach the test that
    // ends the text.
    if (++i >= raw.size()) {
      *why = "unfinished escape";
      return false;
    }
    switch (raw[i]) {
      case '\\':
        r += '\\';
        break;
      case '"':
        r += '"';
        break;
      case 'n':
        r += '\n';
        break;
      case 't':
        r += '\t';
        break;
      case 'x': {
        // Each position is checked against the length before it is read; a missing digit counts as
        // a wrong one. "\x41" gives 4 * 16 + 1 = 65, the letter A.
        int h = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1;
        int l = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
        if (h < 0 || l < 0) {
          *why = "\\x needs two hexadecimal digits";
          return false;
        }
        r += static_cast<char>(h * 16 + l);
        // Skips the two digits; the loop's own increment then passes the last of them.
        i += 2;
        break;
      }
      default:
        *why = std::string("unknown escape \\") + raw[i];
        return false;
    }
  }
  // The loop leaves i on the closing quote, so reaching the end means there was none.
  if (i >= raw.size()) {
    *why = "missing closing quote";
    return false;
  }
  if (!Trim(raw.substr(i + 1)).empty()) {
    *why = "text after the closing quote";
    return false;
  }
  *out = r;
  return true;
}

// Integers are decimal (a leading zero is no octal prefix: 010 is ten); media-type codes may also be
// written in hexadecimal with 0x, as they are usually shown.
bool ParseInt(const std::string& s, long long lo, long long hi, long long* v, bool hexAllowed = false) {
  if (s.empty()) return false;
  // A bare "0x" is too short to count as hexadecimal; read as decimal it stops at the x and is
  // refused.
  const bool hex = hexAllowed && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
  // The whole text must be used up: "12a" is refused, not read as 12.
  if (errno != 0 || end == s.c_str() || *end != '\0' || r < lo || r > hi) return false;
  *v = r;
  return true;
}

bool ParseReal(const std::string& s, double lo, double hi, double* v) {
  // strtod would also take hexadecimal numbers, hence the search for an x; the words inf and nan
  // are caught by the finite test below.
  if (s.empty() || s.find_first_of("xX") != std::string::npos) return false;  // decimal only
  errno = 0;
  char* end = nullptr;
  double r = std::strtod(s.c_str(), &end);
  if (errno != 0 || end == s.c_str() || *end != '\0' || !std::isfinite(r) || r < lo || r > hi) return false;
  *v = r;
  return true;
}

// Blanks around the x are allowed, as in "1280 x 1024". The results are written only when both
// sides are valid.
bool ParseSize(const std::string& s, int* w, int* h) {
  size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  long long a = 0;
  long long b = 0;
  if (!ParseInt(Trim(s.substr(0, x)), 1, kMaxSensorSide, &a) || !ParseInt(Trim(s.substr(x + 1)), 1, kMaxSensorSide, &b))
    return false;
  *w = static_cast<int>(a);
  *h = static_cast<int>(b);
  return true;
}

// Splits at the first "..", so "0.5..2" gives 0.5 and 2. On failure *a and *b may already have
// been overwritten, so callers pass scratch variables.
bool ParseRange(const std::string& s, double lo, double hi, double* a, double* b) {
  size_t d = s.find("..");
  if (d == std::string::npos) return false;
  return ParseReal(Trim(s.substr(0, d)), lo, hi, a) && ParseReal(Trim(s.substr(d + 2)), lo, hi, b) && *a <= *b;
}

bool ParseBool(const std::string& s, bool* v) {
  std::string l = Lower(s);
  if (l == "1" || l == "yes" || l == "true") {
    *v = true;
    return true;
  }
  if (l == "0" || l == "no" || l == "false") {
    *v = false;
    return true;
  }
  return false;
}

// "WxH[+X+Y] [binsum|binavg] ["description"]"
bool ParsePreset(const std::string& s, PresetResolution* p, std::string* why) {
  std::string rest = Trim(s);
  // The description is cut off first, because it may itself contain blanks, an x or a plus sign.
  size_t q = rest.find('"');
  if (q != std::string::npos) {
    if (!ParseText(rest.substr(q), &p->description, why)) return false;
    rest = Trim(rest.substr(0, q));
  }
  std::string geom = rest;
  std::string mode;
  // The geometry ends at the first blank, so size and offset must be written together; what
  // follows is taken as the mode.
  size_t sp = rest.find_first_of(" \t");
  if (sp != std::string::npos) {
    geom = rest.substr(0, sp);
    mode = Lower(Trim(rest.substr(sp)));
  }
  size_t plus = geom.find('+');
  std::string size = plus == std::string::npos ? geom : geom.substr(0, plus);
  if (!ParseSize(size, &p->width, &p->height)) {
    *why = "a resolution is WxH[+X+Y] [binsum|binavg] [\"description\"]";
    return false;
  }
  if (plus != std::string::npos) {
    // For "640x512+320+256" the size is "640x512" and off is "320+256", which gives x = 320 and y
    // = 256. An offset with one number only is refused.
    std::string off = geom.substr(plus + 1);
    size_t plus2 = off.find('+');
    long long x = 0;
    long long y = 0;
    if (plus2 == std::string::npos || !ParseInt(off.substr(0, plus2), 0, kMaxSensorSide, &x) ||
        !ParseInt(off.substr(plus2 + 1), 0, kMaxSensorSide, &y)) {
      *why = "a resolution offset is +X+Y";
      return false;
    }
    p->offsetX = static_cast<int>(x);
    p->offsetY = static_cast<int>(y);
  }
  // The masks serve as flags here: CompleteSpec and WriteResolution take a nonzero one as binning
  // by two.
  if (mode == "binsum") {
    p->binSumMask = 1;
  } else if (mode == "binavg") {
    p->binAvgMask = 1;
  } else if (!mode.empty()) {
    *why = "resolution mode '" + mode + "' is not binsum or binavg";
    return false;
  }
  return true;
}

bool ParseMediaList(const std::string& s, std::vector<CameraMediaType>* out, std::string* why) {
  out->clear();
  size_t pos = 0;
  // The <= lets an empty value or a trailing comma produce an empty item, which ParseInt then
  // refuses, so neither passes unnoticed.
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string item = Trim(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    long long code = 0;
    // The upper limit is the largest 32-bit value, so the casts below lose nothing.
    if (!ParseInt(item, 1, 0xFFFFFFFFLL, &code, true)) {
      *why = "media type '" + item + "' is not a number";
      return false;
    }
    CameraMediaType m{};
    std::string name = MediaTypeName(static_cast<uint32_t>(code));
    std::snprintf(m.acDescription, sizeof m.acDescription, "%s", name.c_str());
    // The index is the position in the list, taken before the entry is added, so it starts at 0.
    m.iIndex = static_cast<int32_t>(out->size());
    m.iMediaType = static_cast<uint32_t>(code);
    out->push_back(m);
    if (out->size() > 32) {
      *why = "more than 32 media types";
      return false;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Applies one "key = value" to the camera; false with the reason.
bool ApplyKey(CameraSpec* c, const std::string& key, const std::string& value, std::string* why) {
  std::string text;
  long long i = 0;
  double a = 0;
  double b = 0;
  // The limit applies after the escapes are resolved and counts bytes, not characters: a UTF-8
  // umlaut takes two of the 32. The camera's field changes only when the text is accepted.
  auto textKey = [&](std::string* field) {
    if (!ParseText(value, &text, why)) return false;
    if (text.size() > kTextField) {
      *why = "text longer than 32 bytes";
      return false;
    }
    *field = text;
    return true;
  };
  if (key == "name") return textKey(&c->name);
  if (key == "model") return textKey(&c->model);
  if (key == "series") return textKey(&c->series);
  if (key == "link") return textKey(&c->link);
  if (key == "driver") return textKey(&c->driver);
  if (key == "sensor_model") return textKey(&c->sensorModel);
  if (key == "port") return textKey(&c->port);
  if (key == "serial") return textKey(&c->serial);
  if (key == "sensor") {
    if (!ParseSize(value, &c->width, &c->height)) {
      *why = "sensor is WxH, each side 1 to 16384";
      return false;
    }
    return true;
  }
  if (key == "mono") {
    if (!ParseBool(value, &c->mono)) {
      *why = "mono is 1 or 0";
      return false;
    }
    return true;
  }
  if (key == "bits") {
    // The range test leaves 9 and 11, which the second test removes.
    if (!ParseInt(value, 8, 12, &i) || (i != 8 && i != 10 && i != 12)) {
      *why = "bits is 8, 10 or 12";
      return false;
    }
    c->bits = static_cast<int>(i);
    return true;
  }
  if (key == "media") return ParseMediaList(value, &c->mediaTypes, why);
  if (key == "trigger_modes") {
    if (!ParseInt(value, 1, 3, &i)) {
      *why = "trigger_modes is 1, 2 or 3";
      return false;
    }
    c->triggerModes = static_cast<int>(i);
    return true;
  }
  if (key == "gain_step") {
    // The lower limit keeps the step above zero, as DefaultSettings divides by it.
    if (!ParseReal(value, 1e-6, 1000.0, &a)) {
      *why = "gain_step is a real above 0";
      return false;
    }
    c->gainStep = static_cast<float>(a);
    return true;
  }
  if (key == "gain") {
    // The range is read as reals, so whole numbers are checked separately: "8..128" passes,
    // "8.5..10" does not.
    if (!ParseRange(value, 0, 1000000, &a, &b) || a != std::floor(a) || b != std::floor(b)) {
      *why = "gain is MIN..MAX, integers from 0";
      return false;
    }
    c->gainMin = static_cast<int>(a);
    c->gainMax = static_cast<int>(b);
    return true;
  }
  if (key == "exposure") {
    if (!ParseRange(value, 0.001, 1e9, &a, &b)) {
      *why = "exposure is MIN..MAX in microseconds";
      return false;
    }
    c->exposureMin = a;
    c->exposureMax = b;
    return true;
  }
  // Not compared with the exposure range here, as the keys may come in any order; CheckCamera does
  // it at the end of the section.
  if (key == "exposure_default") {
    if (!ParseReal(value, 0.001, 1e9, &a)) {
      *why = "exposure_default is a time in microseconds";
      return false;
    }
    c->exposureDefault = a;
    return true;
  }
  if (key == "fps") {
    // Must stay above zero, because FramePeriodLocked divides by it.
    if (!ParseReal(value, 0.001, 100000.0, &a)) {
      *why = "fps is a real from 0.001 to 100000";
      return false;
    }
    c->fps = a;
    return true;
  }
  // At 0 the sensor makes no hardware triggers of its own, and only FireTrigger produces them.
  if (key == "trigger_rate") {
    if (!ParseReal(value, 0.0, 100000.0, &a)) {
      *why = "trigger_rate is a real from 0 to 100000";
      return false;
    }
    c->triggerRate = a;
    return true;
  }
  if (key == "queue_depth") {
    if (!ParseInt(value, 1, 64, &i)) {
      *why = "queue_depth is 1 to 64";
      return false;
    }
    c->queueDepth = static_cast<int>(i);
    return true;
  }
  if (key == "io_inputs" || key == "io_outputs") {
    if (!ParseInt(value, 0, 8, &i)) {
      *why = key + " is 0 to 8";
      return false;
    }
    (key == "io_inputs" ? c->ioInputs : c->ioOutputs) = static_cast<int>(i);
    return true;
  }
  if (key == "resolution") {
    PresetResolution p;
    if (!ParsePreset(value, &p, why)) return false;
    // Each resolution line adds a preset, in the order of the text, which decides the index it is
    // later selected by.
    c->presets.push_back(p);
    return true;
  }
  // Only notes the folder; ParseConfig loads the images later. The 32-byte limit does not apply,
  // since the path goes into no device field.
  if (key == "replay") return ParseText(value, &c->replayFolder, why);
  if (key == "pattern") {
    const std::string p = Lower(value);
    if (p != "ramp" && p != "chart") {
      *why = "pattern is ramp or chart";
      return false;
    }
    c->pattern = p == "chart" ? SensorPattern::kChart : SensorPattern::kRamp;
    return true;
  }
  *why = "unknown key '" + key + "'";
  return false;
}

// The line without its comment: a '#' at its start or after a blank, outside double quotes, starts
// a comment that runs to the end of the line.
std::string WithoutComment(const std::string& line) {
  // "name = a#b" keeps its '#', while "name = a #b" is cut to "name = a ". A double quote anywhere
  // in the line opens a quoted part, not only one at the start of the value.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the quoted part.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Checks what can only be checked once the whole section is read.
bool CheckCamera(CameraSpec* c, std::string* why) {
  // A parsed side is at least 1, so 0 means that no sensor line was given.
  if (c->width == 0) {
    *why = "no sensor size";
    return false;
  }
  if (c->gainMax < c->gainMin) {
    *why = "gain range is empty";
    return false;
  }
  // Either side may still be the default, so a section that sets only the exposure range can fail
  // here too.
  if (c->exposureDefault < c->exposureMin || c->exposureDefault > c->exposureMax) {
    *why = "exposure_default outside the exposure range";
    return false;
  }
  for (const PresetResolution& p : c->presets) {
    // The field of view must fit, whatever the binning: width 1600 at offset 424 ends at 2024 and
    // fits a sensor 2448 wide.
    if (static_cast<long long>(p.offsetX) + p.width > c->width ||
        static_cast<long long>(p.offsetY) + p.height > c->height) {
      *why = "resolution " + std::to_string(p.width) + "x" + std::to_string(p.height) + " does not fit the sensor";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string MediaTypeName(uint32_t code) {
  switch (code) {
    case CAMERA_MEDIA_TYPE_MONO8:
      return "Mono8";
    case CAMERA_MEDIA_TYPE_MONO10:
      return "Mono10";
    case CAMERA_MEDIA_TYPE_MONO12:
      return "Mono12";
    case CAMERA_MEDIA_TYPE_MONO16:
      return "Mono16";
    case CAMERA_MEDIA_TYPE_RGB8:
      return "RGB8";
    case CAMERA_MEDIA_TYPE_BGR8:
      return "BGR8";
    case CAMERA_MEDIA_TYPE_BAYGR8:
      return "BayerGR8";
    case kMediaBayGr10:
      return "BayerGR10";
    case CAMERA_MEDIA_TYPE_BAYGR12:
      return "BayerGR12";
    default: {
      char b[32];
      // A code without a name is shown in hexadecimal, so an unusual media type in the
      // configuration is still accepted.
      std::snprintf(b, sizeof b, "Type 0x%X", code);
      return b;
    }
  }
}

// Fills in only what the section left out. The index is the camera's place in the text, so a
// generated serial number changes when cameras are reordered.
void CompleteSpec(CameraSpec* c, int index) {
  if (c->serial.empty()) {
    char b[32];
    // Padded to four digits: index 7 gives SIM0007.
    std::snprintf(b, sizeof b, "SIM%04d", index);
    c->serial = b;
  }
  // A list given in the text is kept as it is. Otherwise a mono camera of 12 bits gets Mono8 and
  // Mono12, and a colour one gets the matching Bayer types and BGR8.
  if (c->mediaTypes.empty()) {
    std::vector<uint32_t> codes;
    if (c->mono) {
      codes.push_back(CAMERA_MEDIA_TYPE_MONO8);
      if (c->bits == 10) codes.push_back(CAMERA_MEDIA_TYPE_MONO10);
      if (c->bits == 12) codes.push_back(CAMERA_MEDIA_TYPE_MONO12);
    } else {
      codes.push_back(CAMERA_MEDIA_TYPE_BAYGR8);
      if (c->bits == 10) codes.push_back(kMediaBayGr10);
      if (c->bits == 12) codes.push_back(CAMERA_MEDIA_TYPE_BAYGR12);
      codes.push_back(CAMERA_MEDIA_TYPE_BGR8);
    }
    for (uint32_t code : codes) {
      CameraMediaType m{};
      std::snprintf(m.acDescription, sizeof m.acDescription, "%s", MediaTypeName(code).c_str());
      m.iIndex = static_cast<int32_t>(c->mediaTypes.size());
      m.iMediaType = code;
      c->mediaTypes.push_back(m);
    }
  }
  PresetResolution full;
  full.width = c->width;
  full.height = c->height;
  // Index 0 must be the whole sensor without binning, since the default settings select it.
  // Inserting it moves the presets from the text up by one: on a 1280x1024 sensor, a first line of
  // 640x512+320+256 becomes index 1.
  if (c->presets.empty() || c->presets[0].width != c->width || c->presets[0].height != c->height ||
      c->presets[0].offsetX != 0 || c->presets[0].offsetY != 0 || c->presets[0].binSumMask != 0 ||
      c->presets[0].binAvgMask != 0) {
    c->presets.insert(c->presets.begin(), full);
  }
  // Runs after the insertion, so the full preset is named as well. The name shows the delivered
  // size: 2448x2048 with binsum becomes "1224X1024 BINSUM".
  for (PresetResolution& p : c->presets) {
    if (p.description.empty()) {
      int f = (p.binSumMask | p.binAvgMask) ? 2 : 1;
      char b[32];
      std::snprintf(b, sizeof b, "%dX%d%s", p.width / f, p.height / f,
                    p.binSumMask ? " BINSUM" : (p.binAvgMask ? " BINAVR" : ""));
      p.description = b;
    }
  }
}

// Cameras are collected in out and handed over only when everything has succeeded, so on failure
// *cameras keeps its content. A text without any section succeeds with no cameras.
bool ParseConfig(const std::string& text, std::vector<CameraSpec>* cameras, std::string* error) {
  std::vector<CameraSpec> out;
  std::set<std::string> seen;
  int sectionLine = 0;
  size_t pos = 0;
  int lineNo = 0;
  // Returns false, so that a caller can report and leave in one statement.
  auto fail = [&](int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  // Checks the section that has just ended, using out.back() and the keys in seen. Its errors name
  // the line of the section header, as a missing key has no line of its own.
  auto finish = [&]() {
    if (out.empty()) return true;
    // The name must be given; written as "" it may be empty.
    if (seen.count("name") == 0) {
      return fail(sectionLine, "camera " + std::to_string(out.size() - 1) + ": no name (name is required)");
    }
    std::string why;
    if (!CheckCamera(&out.back(), &why))
      return fail(sectionLine, "camera " + std::to_string(out.size() - 1) + ": " + why);
    return true;
  };
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = Trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    ++lineNo;
    // After a last line without a line feed, pos goes beyond the size and ends the loop; stopping
    // at the size would read an empty line forever.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    // A semicolon starts a comment only at the beginning of a line, unlike '#'.
    if (line.empty() || line[0] == ';') continue;
    line = Trim(WithoutComment(line));
    if (line.empty()) continue;
    // The number parsers work on C strings and would stop at the NUL, accepting whatever came
    // before it.
    if (line.find('\0') != std::string::npos) return fail(lineNo, "NUL byte in the text");
    if (line[0] == '[') {
      if (Lower(line) != "[camera]") return fail(lineNo, "unknown section " + line + " (only [camera])");
      // Must come before the new camera is added and seen is cleared, as it examines both for the
      // previous section.
      if (!finish()) return false;
      if (static_cast<int>(out.size()) >= kMaxCameras) return fail(lineNo, "more than 1024 cameras");
      out.emplace_back();
      out.back().name.clear();
      seen.clear();
      sectionLine = lineNo;
      continue;
    }
    // Splits at the first equals sign, so the value may contain others.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(lineNo, "expected key = value");
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    if (out.empty()) return fail(lineNo, "'" + key + "' before the first [camera]");
    // The insertion fails for a key already seen in this section. Only resolution may repeat.
    if (key != "resolution" && !seen.insert(key).second) return fail(lineNo, "'" + key + "' given twice");
    std::string why;
    if (!ApplyKey(&out.back(), key, value, &why)) return fail(lineNo, why);
  }
  if (!finish()) return false;
  // Begins once the whole text has been accepted, so a mistake in a late line is reported before
  // any images are loaded.
  for (size_t i = 0; i < out.size(); ++i) {
    CompleteSpec(&out[i], static_cast<int>(i));
    if (!out[i].replayFolder.empty()) {
      std::string why;
      out[i].replay = LoadReplayFolder(out[i].replayFolder, &why);
      if (!out[i].replay) {
        *error = "camera " + std::to_string(i) + ": replay folder " + out[i].replayFolder + ": " + why;
        return false;
      }
    }
  }
  *cameras = std::move(out);
  return true;
}

bool ReadConfigFile(const std::string& path, std::vector<CameraSpec>* cameras, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The overload with an error code reports a failure through ec, where the other would throw. The
  // path is taken as UTF-8.
  const fs::file_status status = fs::status(fs::u8path(path), ec);
  // Tested first to give a clear message, since some platforms let a folder be opened as a stream.
  if (fs::is_directory(status)) {
    *error = path + ": is a folder, not a configuration file";
    return false;
  }
  if (ec || !fs::exists(status)) {
    *error = path + ": cannot be read (" + (ec ? ec.message() : std::string("no such file")) + ")";
    return false;
  }
  // Opening a named pipe, for example, could block until something writes to it.
  if (!fs::is_regular_file(status)) {
    *error = path + ": not a regular file";
    return false;
  }
  // Binary mode passes the bytes on unchanged; Trim removes the carriage returns later.
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::string text;
  if (in) {
    std::stringstream ss;
    // An empty file makes this insertion fail on ss, not on in, so it counts as read and yields no
    // cameras.
    ss << in.rdbuf();
    text = ss.str();
  }
  if (!in || in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  if (!ParseConfig(text, cameras, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

namespace {

// The built-in cameras, in the configuration format (cameras/simulator/README.md lists them).
constexpr const char* kBuiltInCameras = R"(
# Monochrome 12-bit network camera.
[camera]
series = GE
model = QM-GE130M
name = Line3
link = ETH0
sensor_model = SIM130M
port = PORT@192168001021
serial = QMG0130001
sensor = 1280x1024
mono = 1
bits = 12
fps = 60
gain_step = 0.125
gain = 8..128
resolution = 640x512+320+256
resolution = 1280x1024 binsum
resolution = 1280x1024 binavg

# Colour 12-bit USB camera.
[camera]
series = UB
model = QM-UB500C
name = Desk5
link = USB3-1
sensor_model = SIM500C
port = USB3.0
serial = QMU0500002
sensor = 2448x2048
mono = 0
bits = 12
fps = 20
gain_step = 0.0625
gain = 16..256
resolution = 2448x2048 binsum
resolution = 1600x1080+424+484

# Colour 10-bit network camera.
[camera]
series = GE
model = QM-GE200C
name = Dock2
link = ETH1
sensor_model = SIM200C
port = GIGE@10000000007
serial = QMG0200003
sensor = 1920x1200
mono = 0
bits = 10
fps = 40
gain_step = 0.1
gain = 10..160
resolution = 1920x1080+0+60
)";

}  // namespace

// Goes through the same parser as a configuration file, so the built-in cameras follow the same
// rules and get the same completions. Each call parses the text anew and returns cameras of its
// own.
std::vector<CameraSpec> BuiltInCameras() {
  std::vector<CameraSpec> cameras;
  std::string error;
  if (!ParseConfig(kBuiltInCameras, &cameras, &error)) {
    // The text is a constant: a failure here is a fault in this file, found by the first test run.
    std::fprintf(stderr, "simulated camera SDK: built-in cameras: %s\n", error.c_str());
    std::abort();
  }
  return cameras;
}

}  // namespace qmsim
