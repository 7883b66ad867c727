// A native stand-in for the Python interpreter, put first on PATH as
// `python`: run as `python -u script`, it reads the number of lines to print
// and a tag from the script's first line and writes the lines, 60 bytes each,
// in large writes, then "DONE <tag>". It measures how fast the launcher can
// take a bot's output in, without Python's own cost in the way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[2]);
  long lines = 0;
  std::string tag;
  script >> lines >> tag;
  static char buffer[1 << 16];
  size_t used = 0;
  char line[64];
  for (long i = 0; i < lines; ++i) {
    // 59 characters and a line feed.
    std::snprintf(line, sizeof line, "line %012ld %041d\n", i, 0);
    if (used + 60 > sizeof buffer) {
      if (write(1, buffer, used) < 0) return 1;
      used = 0;
    }
    std::memcpy(buffer + used, line, 60);
    used += 60;
  }
  if (write(1, buffer, used) < 0) return 1;
  std::string done = "DONE " + tag + "\n";
  if (write(1, done.data(), done.size()) < 0) return 1;
  return 0;
}
