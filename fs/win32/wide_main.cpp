// The arguments of the programs as UTF-8 from the wide command line. In a file of its own: it
// is linked only into the programs linked with main wrapped.
#include <string>
#include <vector>

#include "fs/win32/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

// The programs are linked with main wrapped (-Wl,--wrap=main): they get their arguments as
// UTF-8 made from the wide command line, not as the C runtime made them through the code page,
// with a best fit for every character it lacks. An argument that is not valid text is left as
// the runtime gave it, and arguments_as_text tells which.
extern "C" int __real_main(int argc, char** argv, char** envp);

extern "C" int __wrap_main(int argc, char** argv, char** envp) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return __real_main(argc, argv, envp);
  }
  static std::vector<std::string> texts;
  static std::vector<char*> arguments;
  texts.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!fs::win32::to_utf8(wide[i], texts[i])) {
      if (fs::win32::invalid_argument() == 0) fs::win32::invalid_argument() = i;
      texts[i] = argv[i];
    }
  }
  LocalFree(wide);
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  return __real_main(argc, arguments.data(), envp);
}
