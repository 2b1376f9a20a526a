/*
 * Maps command-line switches to a start mode by testing each switch in a fixed priority order;
 * when several are present, the earliest test wins.
 */
#include "test_server/start_mode.h"

namespace karvel::server {
namespace {

bool HasSwitch(const QStringList& arguments, QLatin1StringView name)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // Arguments shorter than two characters or without a leading "/" or "-" are skipped;
        // "-embedding" matches EMBEDDING.
        if (arg.size() < 2 || (arg.front() != u'/' && arg.front() != u'-'))
            continue;
        if (QStringView(arg).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

TStartMode ParseStartMode(const QStringList& arguments)
{
    if (HasSwitch(arguments, QLatin1StringView("REGSERVER")))
        return TStartMode::RegServer;
    if (HasSwitch(arguments, QLatin1StringView("UNREGSERVER")))
        return TStartMode::UnregServer;
    if (HasSwitch(arguments, QLatin1StringView("AUTOMATION")) ||
        HasSwitch(arguments, QLatin1StringView("EMBEDDING")))
        return TStartMode::Automation;
    return TStartMode::User;
}

} // namespace karvel::server
