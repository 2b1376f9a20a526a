#pragma once
// The program's directory, where "log.txt", "bdl.txt" and the ledger "ledger.db" live:
// "--program-dir DIR" when given; else the executable's directory, unless that is an
// installed program's folder (/usr/...) or cannot be written: then the folder the desktop
// starter uses ($KARVEL_PROGRAM_DIR, or ~/Karvel), made when missing, so that changes are
// never held only in memory for want of a folder to write the ledger in.

#include <QString>
#include <QStringList>

namespace karvel {

struct TProgramDir {
    QString path;
    // Why the executable's own folder is not used; empty when it is, or one was given.
    QString note;
};

TProgramDir ResolveProgramDir(const QStringList& arguments, const QString& executableDir);
TProgramDir ResolveProgramDir(const QStringList& arguments);
QString ProgramDir(const QStringList& arguments);

} // namespace karvel
