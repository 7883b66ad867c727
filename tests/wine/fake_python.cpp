// A stand-in for python.exe in the Windows tests under wine, which cannot
// connect a Linux interpreter's standard streams to Windows pipes. Run as
// `python -u script.py`, it carries out the few statements the test bots
// use, one per line:
//
//   import ...                      (ignored)
//   print(EXPR)                     print(EXPR, file=sys.stderr)
//   sys.stdout.write(EXPR)          sys.stderr.write(EXPR)
//   os.write(FD, BYTES)             (FD 1 or 2; raw bytes, even none at all)
//   time.sleep(SECONDS)             sys.exit(CODE)       os._exit(CODE)
//   open(NAME, 'w').close()         (an empty file NAME, in the working folder)
//   open(NAME, 'a').write(EXPR)     (EXPR's UTF-8 added to the end of file NAME)
//   os.remove(NAME)
//   subprocess.Popen([sys.executable, '-u', NAME])   (the script NAME run by
//                                   this stand-in too, not waited for)
//   while not os.path.exists(NAME): time.sleep(SECONDS)
//   name = b'x' * N                 (N bytes of memory, written so that they are resident)
//   while True: pass                (a busy loop that never ends)
//   signal.signal(signal.SIGINT, signal.SIG_IGN)   (Ctrl+C ignored from then on)
//   try:                            followed by statements indented by four
//   except KeyboardInterrupt:       blanks each, as one block each
//
// where EXPR is string literals ('...' or "...", with \n \r \t \\ \' \"
// escapes), each optionally repeated with `* N`, joined with `+`, and BYTES
// is one such literal prefixed with b, which may also hold \xNN. Anything
// else is reported on standard error and ends the run with status 2, so a
// test that needs more fails visibly.
//
// Ctrl+C in the console reaches the script as CPython's does: as
// KeyboardInterrupt in the main thread, at once also during time.sleep;
// outside a try block it ends the run with CPython's traceback and
// STATUS_CONTROL_C_EXIT, as CPython 3.8 and later do.
//
// Text goes out the way CPython on Windows writes it to a pipe: in the ANSI
// code page (cp1252 here) unless PYTHONIOENCODING or PYTHONUTF8=1 asks for
// UTF-8. Standard output is strict, so a character cp1252 lacks ends the run
// with CPython's traceback and status 1; standard error always escapes such
// characters as \uXXXX, as CPython's does.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::wstring scriptPath;
int lineNumber = 0;

// Ctrl+C: set by the console's handler thread, and an event that wakes a
// sleep.
std::atomic<bool> interrupted{false};
std::atomic<bool> ignoreCtrlC{false};
HANDLE interruptEvent = nullptr;

struct KeyboardInterrupt {};

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT || ignoreCtrlC) return event == CTRL_C_EVENT;
  interrupted = true;
  SetEvent(interruptEvent);
  return TRUE;
}

// Raises a Ctrl+C that has come, once.
void checkInterrupt() {
  if (interrupted.exchange(false)) {
    ResetEvent(interruptEvent);
    throw KeyboardInterrupt();
  }
}

void sleepFor(double seconds) {
  checkInterrupt();
  WaitForSingleObject(interruptEvent, static_cast<DWORD>(seconds * 1000));
  checkInterrupt();
}

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

[[noreturn]] void unsupported(const std::string& line) {
  std::fprintf(stderr, "fake python: unsupported statement: %s\n", line.c_str());
  std::exit(2);
}

// ---- Text and its encodings ----------------------------------------------

// The script's UTF-8 as code points; a byte that starts no valid sequence
// stands for itself, as a surrogate escape would.
std::u32string decodeUtf8(const std::string& bytes) {
  std::u32string out;
  for (size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = length > 0 && i + length <= bytes.size();
    for (int k = 1; ok && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(length);
  }
  return out;
}

void appendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The cp1252 byte of `c`, if it has one. Bytes 0x80 to 0x9F hold
// typographic characters; 0x81, 0x8D, 0x8F, 0x90 and 0x9D hold nothing.
std::optional<unsigned char> cp1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  static const char32_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    if (high[i] == c && c != 0) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

std::string escaped(char32_t c) {
  char text[16];
  if (c < 0x100) {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(text, sizeof text, "\\U%08x", static_cast<unsigned>(c));
  }
  return text;
}

enum class Errors { kStrict, kReplace, kIgnore, kBackslashReplace };

struct Encoding {
  bool utf8 = false;
  Errors errors = Errors::kStrict;
};

// One text stream: its handle and how text is encoded for it.
struct TextStream {
  HANDLE handle;
  Encoding encoding;
};

TextStream out, err;

void writeBytes(HANDLE handle, const std::string& bytes) {
  // Even a write of nothing reaches the pipe: that is what os.write(fd, b'')
  // is for.
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

[[noreturn]] void failEncoding(const std::u32string& text, size_t first, size_t end,
                               const std::string& sourceLine);

// Encodes `text` for `stream` as CPython would; the line is for the
// traceback of a strict failure.
std::string encode(const TextStream& stream, const std::u32string& text,
                   const std::string& sourceLine) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (stream.encoding.utf8) {
      appendUtf8(&bytes, c);
      continue;
    }
    if (auto b = cp1252Byte(c)) {
      bytes.push_back(static_cast<char>(*b));
      continue;
    }
    switch (stream.encoding.errors) {
      case Errors::kStrict: {
        // The error names the whole run of characters the code page lacks.
        size_t end = i + 1;
        while (end < text.size() && !cp1252Byte(text[end])) ++end;
        failEncoding(text, i, end, sourceLine);
      }
      case Errors::kReplace:
        bytes.push_back('?');
        break;
      case Errors::kIgnore:
        break;
      case Errors::kBackslashReplace:
        bytes += escaped(c);
        break;
    }
  }
  return bytes;
}

void writeText(const TextStream& stream, const std::u32string& text, const std::string& line) {
  writeBytes(stream.handle, encode(stream, text, line));
}

void failEncoding(const std::u32string& text, size_t first, size_t end,
                  const std::string& sourceLine) {
  std::string what = end - first == 1
                         ? "character '" + escaped(text[first]) + "' in position " +
                               std::to_string(first)
                         : "characters in position " + std::to_string(first) + "-" +
                               std::to_string(end - 1);
  std::string traceback =
      "Traceback (most recent call last):\n"
      "  File \"" + toUtf8(scriptPath) + "\", line " + std::to_string(lineNumber) +
      ", in <module>\n"
      "    " + sourceLine + "\n"
      "  File \"C:\\Python312\\Lib\\encodings\\cp1252.py\", line 19, in encode\n"
      "    return codecs.charmap_encode(input,self.errors,encoding_table)[0]\n"
      "UnicodeEncodeError: 'charmap' codec can't encode " + what +
      ": character maps to <undefined>\n";
  writeText(err, decodeUtf8(traceback), "");
  std::exit(1);
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// PYTHONIOENCODING is "encoding[:errors]", either part optional;
// PYTHONUTF8=1 means UTF-8 throughout. Standard error always escapes what
// its encoding lacks.
void chooseEncodings() {
  Encoding chosen;
  chosen.utf8 = environment("PYTHONUTF8") == "1";
  std::string io = environment("PYTHONIOENCODING");
  if (!io.empty()) {
    size_t colon = io.find(':');
    std::string name = lowerAscii(io.substr(0, colon));
    std::string errors = colon == std::string::npos ? "" : io.substr(colon + 1);
    if (name == "utf-8" || name == "utf8" || name == "utf_8") {
      chosen.utf8 = true;
    } else if (name == "cp1252" || name == "windows-1252") {
      chosen.utf8 = false;
    } else if (!name.empty()) {
      std::fprintf(stderr, "fake python: unsupported encoding %s\n", name.c_str());
      std::exit(2);
    }
    if (errors == "replace") chosen.errors = Errors::kReplace;
    if (errors == "ignore") chosen.errors = Errors::kIgnore;
    if (errors == "backslashreplace") chosen.errors = Errors::kBackslashReplace;
  }
  out = {GetStdHandle(STD_OUTPUT_HANDLE), chosen};
  err = {GetStdHandle(STD_ERROR_HANDLE), {chosen.utf8, Errors::kBackslashReplace}};
  // A console gets UTF-16 from CPython, so every character shows.
  for (TextStream* stream : {&out, &err}) {
    if (GetFileType(stream->handle) == FILE_TYPE_CHAR) stream->encoding.utf8 = true;
  }
}

// ---- Statements ----------------------------------------------------------

void skipBlanks(const std::string& s, size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

// A literal's bytes: UTF-8 for text, raw for bytes (where \xNN is allowed).
std::string literal(const std::string& s, size_t* i, const std::string& line) {
  bool isBytes = *i < s.size() && s[*i] == 'b';
  if (isBytes) ++*i;
  char quote = *i < s.size() ? s[*i] : '\0';
  if (quote != '\'' && quote != '"') unsupported(line);
  std::string value;
  for (++*i; *i < s.size() && s[*i] != quote; ++*i) {
    if (s[*i] != '\\') {
      value.push_back(s[*i]);
      continue;
    }
    char c = s[++*i];
    if (c == 'x' && isBytes && *i + 2 < s.size()) {
      value.push_back(static_cast<char>(std::stoi(s.substr(*i + 1, 2), nullptr, 16)));
      *i += 2;
      continue;
    }
    value.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  if (*i >= s.size()) unsupported(line);
  ++*i;
  return value;
}

std::string expression(const std::string& s, size_t* i, const std::string& line) {
  std::string value;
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
    value += term;
    if (*i < s.size() && s[*i] == '+') {
      ++*i;
      continue;
    }
    return value;
  }
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void run(std::string line) {
  checkInterrupt();
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  line.erase(0, line.find_first_not_of(' '));
  if (line.empty() || startsWith(line, "import ") || startsWith(line, "#")) return;
  size_t i;
  if (startsWith(line, "print(")) {
    i = 6;
    std::string text = expression(line, &i, line);
    const TextStream* stream = &out;
    if (line.compare(i, 18, ", file=sys.stderr)") == 0) {
      stream = &err;
      i += 17;
    }
    if (i >= line.size() || line[i] != ')') unsupported(line);
    // print writes the text, then the line end, as two writes.
    writeText(*stream, decodeUtf8(text), line);
    writeText(*stream, U"\n", line);
  } else if (startsWith(line, "sys.stdout.write(") || startsWith(line, "sys.stderr.write(")) {
    i = 17;
    std::string text = expression(line, &i, line);
    writeText(startsWith(line, "sys.stdout") ? out : err, decodeUtf8(text), line);
  } else if (startsWith(line, "os.write(1, ") || startsWith(line, "os.write(2, ")) {
    i = 12;
    std::string bytes = literal(line, &i, line);
    writeBytes(line[9] == '1' ? out.handle : err.handle, bytes);
  } else if (startsWith(line, "time.sleep(")) {
    sleepFor(std::atof(line.c_str() + 11));
  } else if (line == "signal.signal(signal.SIGINT, signal.SIG_IGN)") {
    ignoreCtrlC = true;
  } else if (startsWith(line, "sys.exit(")) {
    std::exit(std::atoi(line.c_str() + 9));
  } else if (startsWith(line, "os._exit(")) {
    ExitProcess(static_cast<UINT>(std::atoi(line.c_str() + 9)));
  } else if (line == "while True: pass") {
    static volatile unsigned long spin = 0;
    for (;;) {
      unsigned long value = spin;
      spin = value + 1;
    }
  } else if (line.find(" = b'x' * ") != std::string::npos) {
    size_t size = std::strtoull(line.c_str() + line.find(" * ") + 3, nullptr, 10);
    // Kept for the whole run, as a Python variable would be.
    static std::vector<std::unique_ptr<char[]>> kept;
    kept.emplace_back(new char[size]);
    std::memset(kept.back().get(), 'x', size);
  } else if (startsWith(line, "open(")) {
    i = 5;
    std::string name = literal(line, &i, line);
    std::string text;
    const char* mode = "w";
    const char kAppend[] = ", 'a').write(";
    if (line.compare(i, sizeof kAppend - 1, kAppend) == 0) {
      i += sizeof kAppend - 1;
      mode = "a";
      text = expression(line, &i, line);
      if (line.compare(i, std::string::npos, ")") != 0) unsupported(line);
    } else if (line.compare(i, std::string::npos, ", 'w').close()") != 0) {
      unsupported(line);
    }
    FILE* file = std::fopen(name.c_str(), mode);
    if (!file) unsupported(line);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  } else if (startsWith(line, "os.remove(")) {
    i = 10;
    std::string name = literal(line, &i, line);
    if (line.compare(i, std::string::npos, ")") != 0 || std::remove(name.c_str()) != 0) {
      unsupported(line);
    }
  } else if (startsWith(line, "subprocess.Popen([sys.executable, '-u', ")) {
    i = 40;
    std::string name = literal(line, &i, line);
    if (line.compare(i, std::string::npos, "])") != 0) unsupported(line);
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    if (n == 0 || n >= 4096) unsupported(line);
    // As Popen does: on this console, with this process's standard streams.
    std::wstring commandLine = L"\"" + std::wstring(self, n) + L"\" -u \"" +
                               std::wstring(name.begin(), name.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
      unsupported(line);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  } else if (startsWith(line, "while not os.path.exists(")) {
    i = 25;
    std::string name = literal(line, &i, line);
    const char kSleep[] = "): time.sleep(";
    if (line.compare(i, sizeof kSleep - 1, kSleep) != 0) unsupported(line);
    double seconds = std::atof(line.c_str() + i + sizeof kSleep - 1);
    while (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) sleepFor(seconds);
  } else {
    unsupported(line);
  }
}

struct Line {
  int number;
  std::string text;
};

bool indented(const Line& line) { return line.text.rfind("    ", 0) == 0; }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs lines [begin, end): statements, and try blocks whose handler takes
// KeyboardInterrupt.
void runLines(const std::vector<Line>& lines, size_t begin, size_t end) {
  for (size_t i = begin; i < end;) {
    lineNumber = lines[i].number;
    if (trimmed(lines[i].text) != "try:") {
      run(lines[i++].text);
      continue;
    }
    size_t body = ++i;
    while (i < end && indented(lines[i])) ++i;
    size_t bodyEnd = i;
    if (i == end || trimmed(lines[i].text) != "except KeyboardInterrupt:") {
      unsupported("try: without except KeyboardInterrupt:");
    }
    size_t handler = ++i;
    while (i < end && indented(lines[i])) ++i;
    try {
      runLines(lines, body, bodyEnd);
    } catch (const KeyboardInterrupt&) {
      runLines(lines, handler, i);
    }
  }
}

// A KeyboardInterrupt that no try block took, as CPython reports it.
[[noreturn]] void uncaughtInterrupt(const std::vector<Line>& lines) {
  std::string source;
  for (const Line& line : lines) {
    if (line.number == lineNumber) source = trimmed(line.text);
  }
  source.erase(0, source.find_first_not_of(' '));
  std::string traceback = "Traceback (most recent call last):\n  File \"" + toUtf8(scriptPath) +
                          "\", line " + std::to_string(lineNumber) + ", in <module>\n    " +
                          source + "\nKeyboardInterrupt\n";
  writeText(err, decodeUtf8(traceback), "");
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

// Wide arguments: the script's folder may hold any character.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc != 3 || std::wstring(argv[1]) != L"-u") {
    std::fprintf(stderr, "usage: python -u script.py\n");
    return 2;
  }
  chooseEncodings();
  // CPython names the script by its full path in a traceback.
  wchar_t full[4096];
  DWORD n = GetFullPathNameW(argv[2], 4096, full, nullptr);
  scriptPath = n > 0 && n < 4096 ? std::wstring(full, n) : argv[2];
  FILE* script = _wfopen(argv[2], L"rb");
  if (!script) {
    std::fprintf(stderr, "fake python: can't open file '%s'\n", toUtf8(argv[2]).c_str());
    return 2;
  }
  std::string source;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, script)) > 0;) {
    source.append(buffer, got);
  }
  std::fclose(script);
  std::vector<Line> lines;
  for (size_t start = 0; start < source.size();) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    lines.push_back({static_cast<int>(lines.size()) + 1, source.substr(start, end - start)});
    start = end + 1;
  }
  interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  try {
    runLines(lines, 0, lines.size());
  } catch (const KeyboardInterrupt&) {
    uncaughtInterrupt(lines);
  }
  return 0;
}
