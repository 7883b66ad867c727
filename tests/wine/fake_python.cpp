// A stand-in for python.exe in the Windows tests under wine, which cannot
// connect a Linux interpreter's standard streams to Windows pipes. Run as
// `python -u script.py`, it carries out the few statements the test bots
// use, one per line:
//
//   import ...                      (ignored)
//   print(EXPR)                     print(EXPR, file=sys.stderr)
//   sys.stdout.write(EXPR)          sys.stderr.write(EXPR)
//   time.sleep(SECONDS)             sys.exit(CODE)
//
// where EXPR is string literals ('...' or "...", with \n \r \t \\ \' \"
// escapes), each optionally repeated with `* N`, joined with `+`. Anything
// else is reported on standard error and ends the run with status 2, so a
// test that needs more fails visibly.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

[[noreturn]] void unsupported(const std::string& line) {
  std::fprintf(stderr, "fake python: unsupported statement: %s\n", line.c_str());
  std::exit(2);
}

void skipBlanks(const std::string& s, size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

std::string literal(const std::string& s, size_t* i, const std::string& line) {
  char quote = s[*i];
  if (quote != '\'' && quote != '"') unsupported(line);
  std::string out;
  for (++*i; *i < s.size() && s[*i] != quote; ++*i) {
    if (s[*i] != '\\') {
      out.push_back(s[*i]);
      continue;
    }
    char c = s[++*i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  if (*i >= s.size()) unsupported(line);
  ++*i;
  return out;
}

std::string expression(const std::string& s, size_t* i, const std::string& line) {
  std::string out;
  for (;;) {
    skipBlanks(s, i);
    std::string term = literal(s, i, line);
    skipBlanks(s, i);
    if (*i < s.size() && s[*i] == '*') {
      ++*i;
      skipBlanks(s, i);
      size_t end = *i;
      while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
      if (end == *i) unsupported(line);
      long times = std::stol(s.substr(*i, end - *i));
      *i = end;
      std::string repeated;
      repeated.reserve(term.size() * static_cast<size_t>(times));
      for (long k = 0; k < times; ++k) repeated += term;
      term = repeated;
      skipBlanks(s, i);
    }
    out += term;
    if (*i < s.size() && s[*i] == '+') {
      ++*i;
      continue;
    }
    return out;
  }
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void run(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty() || startsWith(line, "import ") || startsWith(line, "#")) return;
  size_t i;
  if (startsWith(line, "print(")) {
    i = 6;
    std::string text = expression(line, &i, line);
    FILE* stream = stdout;
    if (line.compare(i, 18, ", file=sys.stderr)") == 0) {
      stream = stderr;
      i += 17;
    }
    if (i >= line.size() || line[i] != ')') unsupported(line);
    write(stream, text + "\n");
  } else if (startsWith(line, "sys.stdout.write(") || startsWith(line, "sys.stderr.write(")) {
    i = 17;
    std::string text = expression(line, &i, line);
    write(startsWith(line, "sys.stdout") ? stdout : stderr, text);
  } else if (startsWith(line, "time.sleep(")) {
    double seconds = std::atof(line.c_str() + 11);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  } else if (startsWith(line, "sys.exit(")) {
    std::exit(std::atoi(line.c_str() + 9));
  } else {
    unsupported(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Bytes go out as the script wrote them; a text-mode stream would turn
  // each line feed into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc != 3 || std::string(argv[1]) != "-u") {
    std::fprintf(stderr, "usage: python -u script.py\n");
    return 2;
  }
  std::ifstream script(argv[2], std::ios::binary);
  if (!script) {
    std::fprintf(stderr, "fake python: can't open file '%s'\n", argv[2]);
    return 2;
  }
  std::string line;
  while (std::getline(script, line)) run(line);
  return 0;
}
