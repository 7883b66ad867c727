// The hint under a bot's "ModuleNotFoundError": the most common first-start
// failure, a package installed into another Python than the one the bots run
// with, or not at all, turned into the command that installs it.
#ifndef KESTREL_BOTS_MODULE_HINT_H_
#define KESTREL_BOTS_MODULE_HINT_H_

#include <optional>
#include <string>
#include <string_view>

// The module that a line of a bot's output says is missing, as the line
// names it ("No module named 'x.y'" gives x.y), or nothing when the line says
// no such thing. The name comes from the bot's output: it may be anything.
std::optional<std::string> missingModuleIn(std::string_view line);

// Whether `name` is a dotted path of Python identifiers (ASCII ones), and so
// safe to put in a command.
bool isModulePath(std::string_view name);

// The package on PyPI that provides the top-level module `module`, where the
// two are named differently; otherwise `module` itself.
std::string packageOf(std::string_view module);

// The System line for a missing module `name` (as missingModuleIn gives it):
// it names the module and the command that installs it with `interpreter`
// (already quoted for the user's command line): "-r requirements.txt" when
// the bots' folder has that file, otherwise the module's package. A name
// that is no module path is not repeated, since it came from the bot's
// output; the line then only says that a module is missing, with the
// requirements.txt command when there is one.
std::string moduleHint(const std::string& name, const std::string& interpreter,
                       bool hasRequirements);

#endif  // KESTREL_BOTS_MODULE_HINT_H_
