/*
 * Sorts the program's arguments into its own options and Qt's, and writes the usage and version
 * texts. The parser looks each word up first among the program's options and then in the Qt table
 * here, and the first argument it cannot place ends the parse with an error. The usage text is
 * built from the same kCommandOptions table that the parser searches, so a new row there is both
 * accepted and listed.
 */
#include "core/command_line.h"

#include <algorithm>

namespace core {

namespace {

// The options Qt's application objects read from the command line themselves: those of
// QGuiApplication, QApplication and the X11 platform.
struct QtOption {
    // Stored without dashes, since the parser strips one or two before the lookup: "-display" and
    // "--display" both find "display".
    std::string_view name;
    // When true and the argument has no "=", the parser consumes the next argument too. A wrong
    // flag would swallow an unrelated argument or leave the value to be refused as unexpected.
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},  {"testability", false},
    {"fontengine", true},    {"dialogs", true},
    {"display", true},       {"geometry", true},
    {"title", true},         {"icon", true},
    {"name", true},          {"visual", true},
    {"nograb", false},       {"dograb", false},
    {"sync", false},
};

const CommandOption* ownOption(std::string_view name) {
    const auto row = std::find_if(std::begin(kCommandOptions), std::end(kCommandOptions),
                                  [&](const CommandOption& o) { return o.name == name; });
    return row == std::end(kCommandOptions) ? nullptr : row;
}

const CommandOption* ownShortOption(char letter) {
    const auto row = std::find_if(std::begin(kCommandOptions), std::end(kCommandOptions),
                                  [&](const CommandOption& o) { return o.shortName == letter; });
    return row == std::end(kCommandOptions) ? nullptr : row;
}

const QtOption* qtOption(std::string_view name) {
    const auto row = std::find_if(std::begin(kQtOptions), std::end(kQtOptions),
                                  [&](const QtOption& o) { return o.name == name; });
    return row == std::end(kQtOptions) ? nullptr : row;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string> arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    // Options gathered before the fault are dropped, so an error result carries only its message.
    const auto fail = [&](std::string error) {
        line.request = CommandRequest::Error;
        line.error = std::move(error);
        line.options.clear();
        line.qtOptions.clear();
        return line;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" stop here, which also makes the read of argument[1]
        // below valid.
        if (argument.size() < 2 || argument[0] != '-')
            return fail("unexpected argument '" + argument + "'");
        const bool twoDashes = argument[1] == '-';
        std::string_view word = std::string_view(argument).substr(twoDashes ? 2 : 1);
        std::string_view value;
        bool hasValue = false;
        if (const auto equals = word.find('='); equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            hasValue = true;
        }
        // Reached by "--" and by forms such as "--=x", where nothing is left before the "=".
        if (word.empty()) return fail("unexpected argument '" + argument + "'");

        // Long names need two dashes and short ones a single dash, one letter and no "=". Anything
        // else, such as "-title", falls through to the Qt table.
        const CommandOption* own = nullptr;
        if (twoDashes)
            own = ownOption(word);
        else if (word.size() == 1 && !hasValue)
            own = ownShortOption(word[0]);
        if (own) {
            const std::string shown = twoDashes ? std::string("--").append(word) : argument;
            if (own->valueName.empty() && hasValue)
                return fail("option '" + shown + "' takes no value");
            if (!own->valueName.empty() && !hasValue) {
                if (i + 1 == arguments.size()) return fail("option '" + shown + "' needs a value");
                // The next argument is taken whatever it looks like, even with a leading dash. The
                // reference argument still names the option itself.
                value = arguments[++i];
            }
            if (own->request == CommandRequest::Help) help = true;
            if (own->request == CommandRequest::Version) version = true;
            if (own->request == CommandRequest::Run)
                line.options[std::string(own->name)] = std::string(value);
            continue;
        }
        if (const QtOption* qt = qtOption(word)) {
            if (qt->takesValue && !hasValue) {
                if (i + 1 == arguments.size())
                    return fail("option '" + argument + "' needs a value");
                value = arguments[++i];
            }
            line.qtOptions[std::string(qt->name)] = std::string(value);
            continue;
        }
        return fail("unknown option '" + argument + "'");
    }
    // Decided only after the loop, so a bad argument after a help option still gives an error;
    // help wins over version in either order.
    if (help)
        line.request = CommandRequest::Help;
    else if (version)
        line.request = CommandRequest::Version;
    return line;
}

std::string usageText() {
    std::string text =
        "Usage: kolorica [OPTION]...\n"
        "A colour picker for the X11 desktop: it follows the pointer and shows the colour\n"
        "under it; a left click anywhere captures the colour, a right click resumes.\n"
        "\n"
        "Options:\n";
    // The first pass finds the widest head, the second pads to it: with a width of 20, a head of
    // 10 characters gets 12 spaces.
    std::size_t width = 0;
    std::vector<std::string> heads;
    for (const CommandOption& o : kCommandOptions) {
        // Four spaces match the width of "-x, ", which keeps the long names in one column.
        std::string head = o.shortName ? std::string("-") + o.shortName + ", " : "    ";
        head.append("--").append(o.name);
        if (!o.valueName.empty()) head.append(" ").append(o.valueName);
        width = std::max(width, head.size());
        heads.push_back(std::move(head));
    }
    for (std::size_t i = 0; i < heads.size(); ++i)
        text += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') +
                std::string(kCommandOptions[i].help) + "\n";
    text +=
        "\n"
        "Qt's own options, such as -display DISPLAY, -platform NAME and -style NAME,\n"
        "are accepted too.\n";
    return text;
}

std::string versionText() { return "kolorica " KOLORICA_VERSION "\n"; }

}  // namespace core
