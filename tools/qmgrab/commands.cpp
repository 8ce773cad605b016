// The browsing subcommands of qmgrab: list, info, params, get and set.
#include "tools/qmgrab/commands.h"

#include <algorithm>
#include <memory>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/installation.h"
#include "tools/qmgrab/json_writer.h"
#include "tools/qmgrab/session.h"
#include "tools/qmgrab/settings_file.h"
#include "tools/qmgrab/values.h"

namespace qmgrab {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 is one per code point. The
// two bytes C3 A9 (é) give 1, because A9 & 0xC0 is 0x80. Double-width and combining characters
// also count as one each.
size_t TextWidth(const std::string& utf8) {
  size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

namespace {

// A table printed with columns padded to their widest cell; the last column is not padded.
class Table {
 public:
  // The header is stored as the first row, so its cells take part in the column widths.
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Goes over the rows twice, because the width of a column is known only after its last cell has
  // been seen. Rows may differ in length; the widths grow to the longest.
  void Print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
      widths.resize(std::max(widths.size(), row.size()), 0);
      for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], TextWidth(row[c]));
    }
    for (const auto& row : rows_) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        // Pads by characters and not bytes, plus a gap of two: a 6-character cell in a column 8
        // wide gets 8 - 6 + 2 = 4 spaces. The subtraction cannot go below zero, as the width is
        // the maximum over these same cells.
        if (c + 1 < row.size()) line += std::string(widths[c] - TextWidth(row[c]) + 2, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the interface tells about one parameter.
struct ParameterView {
  std::string name;
  const char* access = "read-write";
  GetResult value;
  GetResult range;
  GetResult list;
  GetResult description;

  // Takes the type from the first answer that has a value: the value itself, then the list of
  // choices, then the range. A write-only parameter has no value here, so its type comes from its
  // choices or range. If all three are empty the kind is unknown, shown as "-" or as null in JSON.
  ValueKind kind() const {
    if (!value.values.empty()) return KindOf(value.values.front());
    if (!list.values.empty()) return KindOf(list.values.front());
    if (!range.values.empty()) return KindOf(range.values.front());
    return ValueKind::kUnknown;
  }
};

// Asks up to four questions per published name. For a parameter "x" these are "x", "x_range",
// "x_values" and "x_description". Failed answers are kept in the view, and the printing code
// checks them with ok().
std::vector<ParameterView> ViewParameters(FGInstance* handle) {
  const ParameterNames names = PublishedParameters();
  std::vector<ParameterView> views;
  for (const std::string& name : names.all) {
    ParameterView view;
    view.name = name;
    const bool writeOnly = Contains(names.writeOnly, name);
    if (writeOnly) {
      view.access = "write-only";
      view.value.code = H_ERR_FGPARAM;  // not readable; not asked
    }
    if (Contains(names.readOnly, name)) view.access = "read-only";
    if (!writeOnly) view.value = GetParam(handle, name);
    view.range = GetParam(handle, name + "_range");
    view.list = GetParam(handle, name + "_values");
    view.description = GetParam(handle, name + "_description");
    views.push_back(std::move(view));
  }
  return views;
}

std::string RangeText(const std::vector<host::Value>& range) {
  if (range.size() != 4) return FormatValues(range);
  return FormatValue(range[0]) + ".." + FormatValue(range[1]) + " step " + FormatValue(range[2]) + ", default " +
         FormatValue(range[3]);
}

// A write-only parameter shows "-", since it was not asked; a read that failed shows its reason in
// parentheses.
std::string ValueCell(const ParameterView& view) {
  if (view.value.ok()) return FormatValues(view.value.values);
  if (std::string(view.access) == "write-only") return "-";
  return "(" + DescribeResult(view.value.code) + ")";
}

// Apart from "error", each parameter object has the same keys, with null where there is no answer,
// so a reader need not test for missing keys.
void PrintParamsJson(const std::string& device, const std::vector<ParameterView>& views, std::ostream& out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("device");
  json.String(device);
  json.Key("parameters");
  json.BeginArray();
  for (const ParameterView& view : views) {
    json.BeginObject();
    json.Key("name");
    json.String(view.name);
    json.Key("access");
    json.String(view.access);
    json.Key("type");
    if (view.kind() == ValueKind::kUnknown) {
      json.Null();
    } else {
      json.String(KindName(view.kind()));
    }
    json.Key("value");
    // A single value is written by itself, while none or several go through Values, so readers
    // must expect both shapes under this key. The "values" key below uses Values even for one
    // choice.
    if (view.value.ok() && view.value.values.size() == 1) {
      json.Value(view.value.values.front());
    } else if (view.value.ok()) {
      json.Values(view.value.values);
    } else {
      json.Null();
    }
    // The key appears only when a read was tried and failed. A write-only parameter has a failing
    // code too, but that one was filled in without asking.
    if (!view.value.ok() && std::string(view.access) != "write-only") {
      json.Key("error");
      json.Integer(view.value.code);
    }
    json.Key("range");
    // A range without exactly four entries becomes null here, whereas the table still prints its
    // entries through RangeText.
    if (view.range.ok() && view.range.values.size() == 4) {
      json.BeginObject();
      const char* keys[] = {"min", "max", "step", "default"};
      for (size_t i = 0; i < 4; ++i) {
        json.Key(keys[i]);
        json.Value(view.range.values[i]);
      }
      json.EndObject();
    } else {
      json.Null();
    }
    json.Key("values");
    if (view.list.ok()) {
      json.Values(view.list.values);
    } else {
      json.Null();
    }
    json.Key("description");
    if (view.description.ok() && !view.description.values.empty()) {
      json.Value(view.description.values.front());
    } else {
      json.Null();
    }
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// An empty label means that there is none, and RunInfo then leaves out the brackets. Of the
// queries it asks, that holds for 0, 7, 8 and 15 to 23.
const char* QueryLabel(int32_t query) {
  switch (query) {
    case 1:
      return "no-device text";
    case 2:
      return "description";
    case 3:
      return "default open parameters";
    case 4:
      return "parameters";
    case 5:
      return "installed cameras";
    case 6:
      return "revision";
    case 9:
      return "bits per channel values";
    case 10:
      return "colour space values";
    case 11:
      return "external trigger values";
    case 12:
      return "camera list";
    case 13:
      return "read-only parameters";
    case 14:
      return "write-only parameters";
    default:
      return "";
  }
}

// The values, texts quoted, as lines of at most about 100 columns, each indented.
std::string QuotedValues(const std::vector<host::Value>& values, const std::string& indent) {
  constexpr size_t kLineWidth = 100;
  std::string out = indent;
  size_t column = indent.size();
  for (size_t i = 0; i < values.size(); ++i) {
    // The comma belongs to the item, so it counts towards the line width and cannot be parted from
    // its value.
    const std::string item =
        (values[i].type == STRING_PAR ? JsonQuote(DisplayText(values[i].s)) : FormatValue(values[i])) +
        (i + 1 < values.size() ? "," : "");
    // The first test is true once the line holds an item, so an item too wide for any line gets
    // one to itself and no blank line comes before it. The 1 is the separating space: at column 90
    // an item of 9 still fits (100), and one of 10 wraps.
    if (column > indent.size() && column + 1 + TextWidth(item) > kLineWidth) {
      out += "\n" + indent;
      column = indent.size();
    } else if (column > indent.size()) {
      out += ' ';
      ++column;
    }
    out += item;
    column += TextWidth(item);
  }
  return out + "\n";
}

// Inclusive, so RunInfo asks 24 queries, and the index in its answers is the query number.
constexpr int32_t kLastQuery = 23;

}  // namespace

// Prints the text of the camera list even when the list is empty; the hint then goes to err and
// the command fails. Otherwise it opens the cameras one after another to read what the table
// shows.
int RunList(std::ostream& out, std::ostream& err) {
  const InfoAnswer cameras = Info(12);
  out << DisplayMessage(cameras.text) << '\n';
  if (cameras.values.empty()) {
    err << "qmgrab: no camera: " << NoCameraHint(ReadInstallation()) << '\n';
    return kExitFailed;
  }
  Table table({"DEVICE", "SERIAL", "SENSOR"});
  int status = kExitOk;
  for (const host::Value& entry : cameras.values) {
    // The unchanged text is used to open the camera; DisplayText is applied only where the name is
    // printed.
    const std::string device = entry.type == STRING_PAR ? entry.s : FormatValue(entry);
    // The try block is inside the loop, so a camera that cannot be opened still gets a row and the
    // ones after it are listed. The status stays failed even if later cameras open.
    try {
      Device camera(OpenParamsFor(device));
      const GetResult serial = GetParam(camera.handle(), "serial_number");
      // An unreadable serial number gives "-" and does not change the exit status.
      table.Add({DisplayText(device), serial.ok() ? FormatValues(serial.values) : "-",
                 std::to_string(camera.handle()->width_max) + "x" + std::to_string(camera.handle()->height_max)});
    } catch (const HostError& e) {
      err << "qmgrab: " << e.what() << '\n';
      table.Add({DisplayText(device), "(cannot open: error " + std::to_string(e.code()) + ")", "-"});
      status = kExitFailed;
    }
  }
  table.Print(out);
  return status;
}

int RunInfo(bool json, std::ostream& out) {
  std::vector<InfoAnswer> answers;
  // All answers are collected before anything is printed, and both output forms read from them.
  for (int32_t query = 0; query <= kLastQuery; ++query) answers.push_back(Info(query));
  if (json) {
    JsonWriter writer(out);
    writer.BeginArray();
    for (int32_t query = 0; query <= kLastQuery; ++query) {
      writer.BeginObject();
      writer.Key("query");
      writer.Integer(query);
      writer.Key("text");
      writer.String(DisplayMessage(answers[static_cast<size_t>(query)].text));
      writer.Key("values");
      writer.Values(answers[static_cast<size_t>(query)].values);
      writer.EndObject();
    }
    writer.EndArray();
    return kExitOk;
  }
  for (int32_t query = 0; query <= kLastQuery; ++query) {
    const InfoAnswer& answer = answers[static_cast<size_t>(query)];
    std::string label = QueryLabel(query);
    out << (query < 10 ? " " : "") << query << "  " << DisplayMessage(answer.text);
    if (!label.empty()) out << "  [" << label << "]";
    out << '\n';
    if (!answer.values.empty()) out << QuotedValues(answer.values, "      ");
  }
  return kExitOk;
}

// An exception from opening the camera is not caught here, unlike in RunList, and goes to the
// caller before anything is printed.
int RunParams(const std::string& device, bool json, std::ostream& out, std::ostream&) {
  Device camera(OpenParamsFor(device));
  const std::vector<ParameterView> views = ViewParameters(camera.handle());
  if (json) {
    PrintParamsJson(camera.name(), views, out);
    return kExitOk;
  }
  out << "Parameters of " << DisplayText(camera.name()) << ":\n";
  Table table({"NAME", "ACCESS", "TYPE", "VALUE", "RANGE / VALUES", "DESCRIPTION"});
  for (const ParameterView& view : views) {
    std::string choices = "-";
    if (view.range.ok()) choices = RangeText(view.range.values);
    // Comes after the range on purpose of order: when a parameter answers both, the list of
    // choices replaces the range in the cell.
    if (view.list.ok()) choices = FormatValues(view.list.values, " | ");
    const ValueKind kind = view.kind();
    table.Add({view.name, view.access, kind == ValueKind::kUnknown ? "-" : KindName(kind), ValueCell(view), choices,
               view.description.ok() ? FormatValues(view.description.values) : ""});
  }
  table.Print(out);
  return kExitOk;
}

// With all set, the names are ignored and the function returns early. Otherwise a name that cannot
// be read is reported on err and the remaining names are still asked, with the failure kept in the
// exit status.
int RunGet(const std::string& device, const std::vector<std::string>& names, bool all, std::ostream& out,
           std::ostream& err) {
  Device camera(OpenParamsFor(device));
  if (all) {
    out << CurrentSettings(camera.handle(), "Settings of " + DisplayText(camera.name()) + ", read " + UtcTimeText() +
                                                " by qmgrab get --all.\nLines NAME = VALUE, applied in order by "
                                                "qmgrab grab --load FILE; read-only values as comments.");
    return kExitOk;
  }
  int status = kExitOk;
  for (const std::string& name : names) {
    const GetResult answer = GetParam(camera.handle(), name);
    if (answer.ok()) {
      out << name << " = " << FormatValues(answer.values) << '\n';
    } else {
      err << "qmgrab: get " << name << ": " << DescribeResult(answer.code) << '\n';
      status = kExitFailed;
    }
  }
  return status;
}

// Applies the assignments in the order given. One that is refused is reported and the next is
// still tried; those already applied are not undone.
int RunSet(const std::string& device, const std::vector<std::string>& assignments, const std::string& saveFile,
           std::ostream& out, std::ostream& err) {
  std::vector<Assignment> parsed;
  parsed.reserve(assignments.size());
  // Parsing comes before the camera is opened, so an exception from a malformed assignment leaves
  // with no setting applied.
  for (const std::string& text : assignments) parsed.push_back(ParseAssignment(text));
  Device camera(OpenParamsFor(device));
  int status = kExitOk;
  // Gathers the file's lines while the settings are applied; the file itself is written only after
  // the last one.
  std::string saved;
  for (const Assignment& assignment : parsed) {
    const std::string what = "set " + assignment.name + "=" + assignment.value;
    try {
      const SetOutcome outcome = ApplySetting(camera.handle(), assignment);
      if (outcome.held.ok()) {
        out << assignment.name << " = " << FormatValues(outcome.held.values) << '\n';
        // Saves what the camera held after the setting, which may differ from what was asked. If
        // it cannot be read back, the value sent is saved instead.
        saved += SettingLine(assignment.name, outcome.held.values);
      } else {
        out << assignment.name << " set to " << FormatValue(outcome.sent) << " (cannot be read back)\n";
        saved += SettingLine(assignment.name, {outcome.sent});
      }
      if (!outcome.notHeld.empty()) {
        err << "qmgrab: " << what << ": " << outcome.notHeld << '\n';
        // Goes through WorseStatus instead of a plain assignment, so the results of earlier
        // assignments still count.
        status = WorseStatus(status, kExitNotHeld);
      }
      // This is a message only; the exit status does not change.
      if (!outcome.outsideRange.empty()) err << "qmgrab: " << what << ": " << outcome.outsideRange << '\n';
    } catch (const ToolError& e) {
      err << "qmgrab: " << e.what() << '\n';
      status = WorseStatus(status, kExitFailed);
    } catch (const UsageError& e) {
      err << "qmgrab: " << e.what() << '\n';
      status = WorseStatus(status, kExitUsage);
    }
  }
  if (!saveFile.empty()) {
    // A value that was not held as asked (kExitNotHeld) does not stop the file from being written,
    // because the lines carry the held values. After a refusal the file is left alone.
    if (status == kExitFailed || status == kExitUsage) {
      err << "qmgrab: " << saveFile << " not written: a setting was refused\n";
    } else {
      WriteTextFile(saveFile, "# Settings of " + DisplayText(camera.name()) + ", saved " + UtcTimeText() +
                                  " by qmgrab set --save: the values the camera held.\n"
                                  "# Lines NAME = VALUE, applied in order by qmgrab grab --load FILE.\n" +
                                  saved);
      out << "saved to " << saveFile << '\n';
    }
  }
  return status;
}

}  // namespace qmgrab
