#pragma once
// The collector's command line: every option checked before anything starts.

#include "collector/collector.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace karvel::collector {

struct TCollectorOptions {
    TCollectorConfig config;
    bool totals = false; // print the totals and end
    bool help = false;
    bool version = false;
};

struct TParsedOptions {
    std::optional<TCollectorOptions> options;
    QString error; // the one-line message when options is empty
};

// args without the program name; env gives the passwords (never on the command line).
TParsedOptions ParseCollectorOptions(const QStringList& args,
                                     const std::function<QString(const char*)>& env);
extern const char* const kCollectorHelp;

} // namespace karvel::collector
