/*
 * Builds TCoreOptions from the command line. ResolveProgramDir supplies the program folder and its
 * note, and TConfigStore supplies the store path. The two accounting times come from options that
 * keep their defaults unless a positive integer follows them. Also picks out the three values
 * after --export-csv.
 */
#include "app/core_options.h"

#include "app/program_dir.h"
#include "settings/config_store.h"

namespace karvel {

namespace {

int IntOption(const QStringList& args, const QString& name, int fallback)
{
    // Starts at 1 to skip the program's name and stops before the last argument so a value always
    // follows. Only the first occurrence counts, so "--account-timeout 0" or "--account-timeout x"
    // keeps 3000.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != name)
            continue;
        bool ok = false;
        const int value = args[i + 1].toInt(&ok);
        return ok && value > 0 ? value : fallback;
    }
    return fallback;
}

} // namespace

TCoreOptions CoreOptionsFromArguments(const QStringList& arguments)
{
    TCoreOptions options;
    const TProgramDir dir = ResolveProgramDir(arguments);
    options.programDir = dir.path;
    options.programDirNote = dir.note;
    options.storePath = TConfigStore::DefaultPath();
    options.callTimeoutMs =
        IntOption(arguments, QStringLiteral("--account-timeout"), options.callTimeoutMs);
    options.retryPeriodMs =
        IntOption(arguments, QStringLiteral("--account-retry"), options.retryPeriodMs);
    return options;
}

bool ExportCsvArgumentsFrom(const QStringList& arguments, TExportCsvArguments& out, QString& error)
{
    const qsizetype at = arguments.indexOf(kExportCsvOption, 1);
    // A missing option gives -1. With five arguments and the option at 2, only indices 3 and 4
    // follow it, so 2+3 >= 5 rejects it.
    if (at < 1 || at + 3 >= arguments.size()) {
        error = kExportCsvOption + QStringLiteral(" needs FROM TO FILE");
        return false;
    }
    out = {arguments[at + 1], arguments[at + 2], arguments[at + 3]};
    return true;
}

} // namespace karvel
