// A fixture of the format check: a module file with one checked call fenced from clang-format and
// one that is not.
int Fenced(int proc_id) {
  // clang-format off
  return HCkCall(HXFree(proc_id,0));
  // clang-format on
}

int Unfenced(int proc_id) { return HCkCall(HXFree(proc_id, 0)); }
