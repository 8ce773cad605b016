// Readable texts for the host result codes that the acquisition interface returns.
#include "tools/qmgrab/result_text.h"

namespace qmgrab {

namespace {

// Maps numeric result codes to short texts by searching one constant table from the top.
// ResultText answers with the entry's text, or an empty one for a code without an entry, and
// DescribeResult turns that empty answer into "unknown error" behind the number. A new code needs
// one more row and no change to either function.
struct CodeText {
  uint32_t code;
  const char* text;
};

// What each code means when this interface returns it.
constexpr CodeText kCodeTexts[] = {
    {2, "success"},
    {4, "no camera is open on this frame grabber"},
    {5,
     "the interface did not start (its camera SDK was not loaded), or a grab whose images cannot hold the "
     "frame (more than 16 bits per channel, a colour grab with more than 8, or a frame smaller than the image)"},
    {5302,
     "no camera found, no camera with that device name, or the camera cannot be initialised (it is "
     "already open, in this or another program)"},
    {5304, "asynchronous grab without a grab start"},
    {5308, "the image window (width, height, start row and column) does not fit the sensor"},
    {5319,
     "another frame grabber of this interface already has a camera of this device name open (two "
     "cameras share the name)"},
    {5321, "parameter not handled (unknown name, or not readable/writable this way)"},
    {5322,
     "no frame: none delivered within the grab timeout, or the fetch failed (callback mode: none "
     "since the last grab)"},
    {5325, "wrong value type for this parameter (or a generic open value that is not a text)"},
    {5326, "value not accepted by the interface or the camera"},
    {5327, "grab-data requests are not supported"},
    {6001, "not enough memory for a frame buffer"},
    // The host's own refusals.
    {9101, "host: not an open frame grabber"},
    {9102, "host: bad argument"},
    {9103, "host: the interface's module file cannot be loaded"},
    {9104, "host: the module exports no FGInit"},
    {9105, "host: the interface's class record is unusable"},
    {9106, "host: no free frame grabber instance"},
    {9107, "host: the interface answered something impossible"},
    {9108, "host: memory freed that the host did not hand out"},
    {9109, "host: unknown system variable or access mode"},
    {9110, "host: unknown pixel type"},
};

}  // namespace

// The first match wins, so a second row for the same code would never be seen. The pointer refers
// to a string literal: it stays valid for the whole run and must not be freed.
const char* ResultText(uint32_t code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return entry.text;
  }
  // Empty rather than null, because DescribeResult reads the first character without a null check.
  return "";
}

std::string DescribeResult(uint32_t code) {
  const char* text = ResultText(code);
  // 5327 gives "error 5327: grab-data requests are not supported"; 7, which has no row, gives
  // "error 7: unknown error".
  return "error " + std::to_string(code) + ": " + (*text != '\0' ? text : "unknown error");
}

}  // namespace qmgrab
