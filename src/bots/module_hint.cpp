/*
 * Finds the module name in a Python error line and turns it into an Indonesian hint with the
 * install command. The name that missingModuleIn cuts out may be any text, so moduleHint asks
 * isModulePath before it repeats any part of it. Only a name that passes is shortened to its
 * top-level module and, without a requirements.txt, mapped to a package through kPackages.
 */
#include "bots/module_hint.h"

#include <utility>

namespace {

constexpr std::string_view kMarker = "ModuleNotFoundError: No module named ";

// Top-level modules whose package is named otherwise, as users meet them in
// trading and Telegram bots.
constexpr std::pair<std::string_view, std::string_view> kPackages[] = {
    {"dotenv", "python-dotenv"},
    {"telegram", "python-telegram-bot"},
    {"yaml", "PyYAML"},
    {"PIL", "Pillow"},
    {"cv2", "opencv-python"},
    {"sklearn", "scikit-learn"},
    {"bs4", "beautifulsoup4"},
    {"dateutil", "python-dateutil"},
    {"Crypto", "pycryptodome"},
    {"socks", "PySocks"},
    {"jwt", "PyJWT"},
    {"serial", "pyserial"},
    {"win32api", "pywin32"},
    {"win32con", "pywin32"},
    {"win32com", "pywin32"},
    {"pywintypes", "pywin32"},
};

// Plain ASCII ranges keep the result independent of the locale and refuse the bytes of UTF-8
// letters.
bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

const char kHint[] = "\xF0\x9F\x92\xA1 ";

}  // namespace

std::optional<std::string> missingModuleIn(std::string_view line) {
  size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kMarker.size());
  // Python writes the name as its repr: in single quotes, or in double
  // quotes when it holds a single one.
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  // The search starts behind the opening quote and looks for the same kind, so "it's" in double
  // quotes keeps its apostrophe.
  size_t close = rest.find(rest.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

bool isModulePath(std::string_view name) {
  // True at the start and after each dot, where a digit or another dot is refused: "a..b" fails at
  // its second dot.
  bool atStart = true;
  for (char c : name) {
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
    } else if (atStart ? isIdentifierStart(c) : isIdentifierPart(c)) {
      atStart = false;
    } else {
      return false;
    }
  }
  // Still at a start here means an empty name or a trailing dot.
  return !atStart;
}

std::string packageOf(std::string_view module) {
  for (const auto& [name, package] : kPackages) {
    if (name == module) return std::string(package);
  }
  return std::string(module);
}

std::string moduleHint(const std::string& name, const std::string& interpreter,
                       bool hasRequirements) {
  std::string install = interpreter + " -m pip install ";
  std::string requirements = install + "-r requirements.txt";
  if (!isModulePath(name)) {
    if (!hasRequirements) {
      return kHint + std::string("Ada modul Python yang belum terpasang (lihat baris di atas).");
    }
    return kHint + std::string("Ada modul Python yang belum terpasang. Pasang paket bot dengan: ") +
           requirements;
  }
  // Without a dot, find gives npos and substr keeps the whole name; "telegram.ext" becomes
  // "telegram", which packageOf turns into "python-telegram-bot".
  std::string module = name.substr(0, name.find('.'));
  return kHint + std::string("Modul Python '") + module +
         "' belum terpasang di Python yang dipakai bot. Pasang dengan: " +
         (hasRequirements ? requirements : install + packageOf(module));
}
