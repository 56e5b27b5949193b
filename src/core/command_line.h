#pragma once
// The program's command line: its own options, and Qt's, which are left for Qt to read.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What the command line asks the program to do.
enum class CommandRequest {
    Run,      // start the picker
    Help,     // print the usage on stdout, status 0
    Version,  // print "kolorica <version>" on stdout, status 0
    Error,    // print the error line and the usage on stderr, status 2
};

// One of the program's own options. Given as --name, --name=value or --name value, or as
// -c when it has a short form. A row whose request is Run is an option of the picker
// itself, handed on in CommandLine::options.
struct CommandOption {
    std::string_view name;
    char shortName;              // '\0': none
    std::string_view valueName;  // empty: the option takes no value
    std::string_view help;
    CommandRequest request;
};

// Every option of the program: one row adds one.
inline constexpr CommandOption kCommandOptions[] = {
    {"help", 'h', "", "show this help and exit", CommandRequest::Help},
    {"version", '\0', "", "show the version and exit", CommandRequest::Version},
    {"capture", '\0', "", "capture the colour in the running program, as a left click does",
     CommandRequest::Run},
    {"resume", '\0', "", "resume the search in the running program, as a right click does",
     CommandRequest::Run},
};

struct CommandLine {
    CommandRequest request = CommandRequest::Run;
    // The options of the picker given, by name, with their values ("" for a flag).
    std::map<std::string, std::string, std::less<>> options;
    // Qt's own options given, by name without dashes ("display", "platform", ...), with
    // their values; Qt reads them from the arguments itself.
    std::map<std::string, std::string, std::less<>> qtOptions;
    std::string error;  // for Error: one line, without the program's name
};

// Reads the arguments after the program's name. Qt's own options (-display, -platform,
// -style and the others Qt reads, with one dash or two) and their values are passed over;
// any other option or argument is an error. An error anywhere wins over a request for help
// or the version, and help over the version. A later option of the same name wins.
CommandLine parseCommandLine(std::span<const std::string> arguments);

// The usage text, ending in a line end.
std::string usageText();

// "kolorica 1.0" and a line end.
std::string versionText();

}  // namespace core
