/*
 * Wraps one SQLite connection (TSqliteDb), statements prepared on it (TSqliteStatement) and a
 * scoped transaction (TSqliteTransaction). Statements and transactions keep a reference to their
 * TSqliteDb and record each failure in it through SetError, so LastError describes the latest
 * failure on that connection, which must outlive them. A statement whose prepare failed keeps a
 * null handle, and its binds and steps then do nothing. Column getters read the row of the last
 * Step that returned true.
 */
#include "ledger/sqlite_db.h"

#include <sqlite3.h>

namespace karvel {

TSqliteDb::~TSqliteDb()
{
    Close();
}

bool TSqliteDb::Open(const std::string& path, bool readOnly)
{
    // Reopening closes any earlier connection first, so one object never holds two handles.
    Close();
    // NOMUTEX drops SQLite's own locking of the connection, which relies on each connection being
    // used by one thread at a time.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even on failure; the message comes from it when
        // present, from the result code otherwise, and the handle is closed either way.
        error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        errorCode_ = rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    // With extended codes off, LastErrorCode stays a primary code such as SQLITE_BUSY rather than
    // a variant of it.
    sqlite3_extended_result_codes(db_, 0);
    // A writer of another connection holds the lock only for one short transaction.
    sqlite3_busy_timeout(db_, 2000);
    return true;
}

void TSqliteDb::SetLockWaitMs(int ms)
{
    if (db_)
        sqlite3_busy_timeout(db_, ms);
}

void TSqliteDb::SetCancelFlag(const std::atomic<bool>* flag)
{
    if (!db_)
        return;
    if (!flag) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return;
    }
    // SQLite calls the handler about every 1000 virtual machine steps, and a non-zero return stops
    // the running statement with SQLITE_INTERRUPT. Only the pointer is kept, so the flag must live
    // as long as it is set; the const_cast only fits SQLite's void* parameter, since the handler
    // just loads.
    sqlite3_progress_handler(
        db_, 1000,
        [](void* cancel) {
            return static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed)
                ? 1
                : 0;
        },
        const_cast<std::atomic<bool>*>(flag));
}

void TSqliteDb::Interrupt()
{
    if (db_)
        sqlite3_interrupt(db_);
}

void TSqliteDb::Close()
{
    if (db_)
        sqlite3_close_v2(db_);
    // Nulling the handle makes a second Close harmless and IsOpen false; sqlite3_close_v2 defers
    // the real close while statements are still unfinalized.
    db_ = nullptr;
}

void TSqliteDb::SetError(int code)
{
    errorCode_ = code;
    error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
}

bool TSqliteDb::Exec(std::string_view sql)
{
    if (!db_) {
        SetError(SQLITE_MISUSE);
        return false;
    }
    // sqlite3_exec needs a null-terminated string, which a string_view does not promise.
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        SetError(rc);
        return false;
    }
    return true;
}

int64_t TSqliteDb::QueryInt(std::string_view sql, int64_t fallback)
{
    TSqliteStatement query(*this, sql);
    // A failed prepare or step is also recorded in LastError; a query that returns no row gives
    // the fallback without an error.
    if (!query.Valid() || !query.Step())
        return fallback;
    return query.Int(0);
}

bool TSqliteDb::InTransaction() const
{
    // Autocommit is off only between a BEGIN and its end, and SQLite turns it back on when it
    // rolls back by itself.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

int64_t TSqliteDb::LastInsertRowId() const
{
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int TSqliteDb::Changes() const
{
    return db_ ? sqlite3_changes(db_) : 0;
}

TSqliteStatement::TSqliteStatement(TSqliteDb& db, std::string_view sql) : db_(db)
{
    if (!db.db_) {
        db.SetError(SQLITE_MISUSE);
        failed_ = true;
        return;
    }
    // Passing the byte count lets the text lack a terminator; only the first statement in it is
    // prepared.
    const int rc =
        sqlite3_prepare_v2(db.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        db.SetError(rc);
        failed_ = true;
        stmt_ = nullptr;
    }
}

TSqliteStatement::~TSqliteStatement()
{
    // Finalizing a null statement does nothing, so a statement that failed to prepare is destroyed
    // the same way.
    sqlite3_finalize(stmt_);
}

// Each Bind returns the statement so calls can be chained.
TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value)
{
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, double value)
{
    if (stmt_)
        sqlite3_bind_double(stmt_, index, value);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away right after
    // Bind.
    if (stmt_)
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    return *this;
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, const void* data, size_t size)
{
    if (stmt_)
        sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index)
{
    if (stmt_)
        sqlite3_bind_null(stmt_, index);
    return *this;
}

bool TSqliteStatement::Step()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    // SQLITE_DONE is the normal end of the rows; any other code marks the statement failed.
    if (rc != SQLITE_DONE) {
        failed_ = true;
        db_.SetError(rc);
    }
    return false;
}

bool TSqliteStatement::Run()
{
    if (!stmt_)
        return false;
    // A row returned here is not an error: success is read from failed_ alone, then the statement
    // is reset for another run.
    Step();
    const bool ok = !failed_;
    Reset();
    return ok;
}

void TSqliteStatement::Reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // A valid statement starts clean again, while one that never prepared stays failed.
    failed_ = stmt_ == nullptr;
}

int64_t TSqliteStatement::Int(int column) const
{
    // Columns are numbered from 0, unlike parameters.
    return sqlite3_column_int64(stmt_, column);
}

double TSqliteStatement::Double(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string TSqliteStatement::Text(int column) const
{
    return std::string(TextView(column));
}

std::string_view TSqliteStatement::TextView(int column) const
{
    // A NULL column gives an empty view; the view points into SQLite's memory and lasts only until
    // the next Step or Reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text)
        return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string_view TSqliteStatement::BlobView(int column) const
{
    // A zero-length blob also yields a null pointer and so an empty view.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    if (!bytes)
        return {};
    return {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

bool TSqliteStatement::IsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

TSqliteTransaction::TSqliteTransaction(TSqliteDb& db, bool immediate) : db_(db)
{
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, after the lock
    // wait, rather than at the first write.
    begun_ = db_.Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

TSqliteTransaction::~TSqliteTransaction()
{
    // After a full disk or an I/O error SQLite has rolled back already: a ROLLBACK then
    // fails and would put its own "no transaction is active" in place of the failure.
    if (begun_ && !done_ && db_.InTransaction())
        db_.Exec("ROLLBACK");
}

bool TSqliteTransaction::Commit()
{
    // Committing after a failed BEGIN, or a second time, returns false. A failed COMMIT leaves
    // done_ false, so the destructor rolls back if the transaction is still open.
    if (!begun_ || done_)
        return false;
    done_ = db_.Exec("COMMIT");
    return done_;
}

} // namespace karvel
