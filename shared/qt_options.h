#pragma once
// The options QGuiApplication and QApplication take themselves, for programs that refuse
// every other unknown option: one dash or two, those with a value also as -name=value.
// Header only: the supervision program and the test accounting server both use it.

#include <cstring>
#include <string>

namespace karvel {

struct TQtOption {
    const char* name;
    int values;
};

inline constexpr TQtOption kQtOptions[] = {
    {"platform", 1},
    {"platformpluginpath", 1},
    {"platformtheme", 1},
    {"plugin", 1},
    {"qwindowgeometry", 1},
    {"geometry", 1},
    {"qwindowicon", 1},
    {"icon", 1},
    {"qwindowtitle", 1},
    {"title", 1},
    {"session", 1},
    {"display", 1},
    {"name", 1},
    {"style", 1},
    {"stylesheet", 1},
    {"qmljsdebugger", 1},
    {"reverse", 0},
    {"widgetcount", 0},
    {"testability", 0},
    {"nograb", 0},
    {"dograb", 0},
    {"sync", 0},
};

// How many arguments the Qt option at argv[i] takes up with its value (1 or 2); 0 when
// argv[i] is no Qt option; -1 when its value is missing.
inline int QtOptionLength(int argc, char** argv, int i)
{
    const std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    const std::string bare = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    const size_t equals = bare.find('=');
    const std::string name = bare.substr(0, equals);
    for (const TQtOption& option : kQtOptions) {
        if (name != option.name)
            continue;
        if (equals != std::string::npos)
            return option.values == 1 ? 1 : 0;
        if (i + option.values >= argc)
            return -1;
        return 1 + option.values;
    }
    return 0;
}

} // namespace karvel
