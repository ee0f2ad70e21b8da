// Prints every UTF-16 code unit that Windows folds to another, as "XXXX YYYY", so that the
// tool's own table can be checked against the system's (make_upcase_table.py --compare).
#include <windows.h>

#include <cstdio>

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR unit);

int main() {
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    const WCHAR upper = RtlUpcaseUnicodeChar(static_cast<WCHAR>(unit));
    if (upper != unit) std::printf("%04X %04X\n", unit, static_cast<unsigned>(upper));
  }
  return 0;
}
