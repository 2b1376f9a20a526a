#include "ledger/ledger_backup.h"

#include "ledger/sqlite_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace karvel {

namespace {

std::string SystemError(const std::string& path, const char* what)
{
    return path + ": " + what + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RealPath(const std::string& path, std::string& real)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    real = buffer;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The source must be a file and the target must not be it: a backup over the ledger would
// replace the station's file under it.
bool CheckPaths(const std::string& source, const std::string& target, mode_t& sourceMode,
                std::string& error)
{
    struct stat sourceStat { };
    if (::stat(source.c_str(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        error = source + ": no ledger (nothing was booked yet)";
        return false;
    }
    sourceMode = sourceStat.st_mode & 0666;
    const std::string name = NameOf(target);
    if (name.empty() || name == "." || name == "..") {
        error = target + ": not a file name";
        return false;
    }
    std::string realSource, realFolder;
    if (!RealPath(FolderOf(target), realFolder)) {
        error = SystemError(target, "cannot write there");
        return false;
    }
    struct stat targetStat { };
    const bool targetExists = ::stat(target.c_str(), &targetStat) == 0;
    if ((RealPath(source, realSource) && realFolder + "/" + name == realSource) ||
        (targetExists && SameFile(sourceStat, targetStat))) {
        error = target + ": is the ledger itself; give the copy another name";
        return false;
    }
    if (targetExists && S_ISDIR(targetStat.st_mode)) {
        error = target + ": is a folder; give the copy a file name";
        return false;
    }
    return true;
}

// The temporary copy beside the target, removed unless it was renamed into place.
class TTemporaryCopy {
public:
    ~TTemporaryCopy()
    {
        if (path_.empty())
            return;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((path_ + suffix).c_str());
    }
    bool Create(const std::string& target, mode_t mode, std::string& error)
    {
        std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            error = SystemError(target, "cannot write there");
            return false;
        }
        path_ = pattern;
        // The ledger's own permissions, not mkstemp's owner-only ones.
        const bool ok = ::fchmod(fd, mode) == 0;
        ::close(fd);
        if (!ok)
            error = SystemError(path_, "cannot set its permissions");
        return ok;
    }
    const std::string& Path() const { return path_; }
    void Kept() { path_.clear(); }

private:
    std::string path_;
};

bool Failed(const std::string& where, const TSqliteDb& db, std::string& error)
{
    error = where + ": " + db.LastError();
    return false;
}

// Copies the source into the open destination. The source's read transaction is held from
// the first step to the last: the copy is the ledger as it was at that moment, however
// much the station books meanwhile. Without it every change the station commits would
// restart the backup from its first page, and a large ledger at a busy plant would never
// be copied. (The station's checkpoints cannot pass the held snapshot meanwhile: its -wal
// file grows by what it books during the copy and shrinks again afterwards.)
bool CopyPages(TSqliteDb& source, TSqliteDb& destination, const TLedgerBackupOptions& options,
               std::string& error)
{
    if (!source.Exec("BEGIN") || source.QueryInt("SELECT count(*) FROM sqlite_schema", -1) < 0)
        return Failed("reading the ledger", source, error);
    sqlite3_backup* backup =
        sqlite3_backup_init(destination.Handle(), "main", source.Handle(), "main");
    if (!backup) {
        error = std::string("starting the copy: ") + sqlite3_errmsg(destination.Handle());
        return false;
    }
    int busyMs = 0;
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        rc = sqlite3_backup_step(backup, options.pagesPerStep);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            continue;
        if (busyMs >= options.busyGiveUpMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.busyPauseMs));
        busyMs += options.busyPauseMs;
    }
    sqlite3_backup_finish(backup);
    source.Exec("COMMIT");
    if (rc != SQLITE_DONE) {
        error = std::string("copying the ledger: ") + sqlite3_errstr(rc);
        return false;
    }
    return true;
}

// Reads the copy back through a connection of its own, as whoever restores it will.
bool CheckCopy(const std::string& path, TLedgerBackup& result, std::string& error)
{
    TSqliteDb copy;
    if (!copy.Open(path))
        return Failed("opening the copy", copy, error);
    TSqliteStatement check(copy, "PRAGMA quick_check");
    if (!check.Valid() || !check.Step())
        return Failed("checking the copy", copy, error);
    if (check.Text(0) != "ok") {
        error = "the copy failed its check: " + check.Text(0);
        return false;
    }
    result.changes = copy.QueryInt("SELECT count(*) FROM changes", -1);
    if (result.changes < 0)
        return Failed("counting the changes of the copy (is it a ledger?)", copy, error);
    return true;
}

// On the disk, with its size, before it takes the target's name.
bool SyncFile(const std::string& path, int64_t& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info { };
    const bool ok = fd >= 0 && ::fsync(fd) == 0 && ::fstat(fd, &info) == 0;
    if (!ok)
        error = SystemError(path, "cannot write the copy to the disk");
    if (fd >= 0)
        ::close(fd);
    bytes = info.st_size;
    return ok;
}

// The rename itself is on the disk only when the folder is.
bool SyncFolder(const std::string& folder, std::string& error)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok)
        error = SystemError(folder, "cannot write the folder to the disk");
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool WriteCopy(const std::string& source, const std::string& temporary,
               const TLedgerBackupOptions& options, std::string& error)
{
    TSqliteDb from;
    if (!from.Open(source, true))
        return Failed(source, from, error);
    TSqliteDb to;
    // The copy is written once and synced as a whole below; a journal would only double
    // the writes of a file that is thrown away when anything fails.
    if (!to.Open(temporary) || !to.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"))
        return Failed(temporary, to, error);
    if (!CopyPages(from, to, options, error))
        return false;
    // The copied header says WAL like the ledger's. The copy is turned into a file that
    // stands alone: it can be read where no -wal or -shm file can be made beside it (an
    // archive, a read-only medium), and a station that opens it as its ledger again turns
    // it back into WAL.
    TSqliteStatement single(to, "PRAGMA journal_mode=DELETE");
    if (!single.Valid() || !single.Step() || single.Text(0) != "delete")
        return Failed("making the copy a single file", to, error);
    return true;
}

} // namespace

TLedgerBackup BackupLedger(const std::string& source, const std::string& target,
                           const TLedgerBackupOptions& options)
{
    TLedgerBackup result;
    mode_t mode = 0644;
    TTemporaryCopy copy;
    if (!CheckPaths(source, target, mode, result.error) ||
        !copy.Create(target, mode, result.error) ||
        !WriteCopy(source, copy.Path(), options, result.error) ||
        !CheckCopy(copy.Path(), result, result.error) ||
        !SyncFile(copy.Path(), result.bytes, result.error))
        return result;
    if (::rename(copy.Path().c_str(), target.c_str()) != 0) {
        result.error = SystemError(target, "cannot put the copy in place");
        return result;
    }
    copy.Kept();
    result.ok = SyncFolder(FolderOf(target), result.error);
    return result;
}

} // namespace karvel
