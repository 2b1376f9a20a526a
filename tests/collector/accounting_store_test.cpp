// The accounting store on a real SQLite file: each change id once, conflicts kept apart,
// what a station's reconciliation says.

#include "collector/accounting_store.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace karvel::collector::test {
namespace {

// Builds a booking of station st-1 whose change id is "st-1:" plus seq, for example seq 17 gives
// "st-1:17". Every other field depends only on the arguments, so equal arguments give equal
// bookings, and a different countD or discarded flag gives the same id with other values.
TBooking Change(int64_t seq, double countD = 10, bool discarded = false)
{
    TBooking b;
    b.station = "st-1";
    b.seq = seq;
    b.changeId = "st-1:" + std::to_string(seq);
    b.time = "2026-12-13T10:00:00.000+03:00";
    b.line = 1;
    b.netNum = 3;
    b.product = "Сахар";
    b.countC = 1000 + seq;
    b.countD = countD;
    b.discarded = discarded;
    return b;
}

class AccountingStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store file sits in a temporary directory, so each test starts from an empty file.
        config_.file = dir_.filePath(QStringLiteral("accounting.sqlite"));
        // Open returns an error that is empty on success, hence ASSERT_FALSE. The name passed is
        // recorded as the collector of each booking, which a later test queries as the collector
        // column.
        ASSERT_FALSE(store_.Open(config_, QStringLiteral("acc-a")));
    }

    // Passes one "{}" payload per booking and returns only the TTaken of each result, in the order
    // of the bookings.
    std::vector<TTaken> Take(TAccountingStore& store, const std::vector<TBooking>& bookings)
    {
        std::vector<TTakeResult> results;
        const std::vector<QByteArray> payloads(bookings.size(), QByteArray("{}"));
        // Take reports failure the same way Open does, so false means success.
        EXPECT_FALSE(store.Take(bookings, payloads, results));
        std::vector<TTaken> taken;
        for (const TTakeResult& r : results)
            taken.push_back(r.taken);
        return taken;
    }

    // Opens a second connection of its own to the file, so the result reflects what the store has
    // committed and not state held inside the store object.
    int64_t Count(const QString& sql)
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(config_.file);
        // -1 is left when the file cannot be opened, the query fails or it returns no row.
        int64_t n = -1;
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                n = q.value(0).toLongLong();
        }
        // The handle is released before removeDatabase, because Qt warns about and keeps alive a
        // connection that is still referenced.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return n;
    }

    QTemporaryDir dir_;
    TStoreConfig config_;
    TAccountingStore store_;
};

TEST_F(AccountingStore, EachIdIsBookedOnceAndARepeatWithOtherValuesIsKeptApart)
{
    // The discarded Change(3, 5, true) is taken as Discarded, not Booked.
    EXPECT_EQ(Take(store_, {Change(1), Change(2), Change(3, 5, true)}),
              (std::vector {TTaken::Booked, TTaken::Booked, TTaken::Discarded}));
    // An id with the same values is a Repeat. The same id with countD 11, or with the discarded
    // flag flipped either way, is a Conflict.
    EXPECT_EQ(Take(store_, {Change(2), Change(1, 11), Change(3, 5, false), Change(2, 10, true)}),
              (std::vector {TTaken::Repeat, TTaken::Conflict, TTaken::Conflict, TTaken::Conflict}));
    // The same batch may hold an id twice: the second is a repeat of the first.
    EXPECT_EQ(Take(store_, {Change(4), Change(4)}), (std::vector {TTaken::Booked, TTaken::Repeat}));
    // The 4 rows are ids 1 to 4, and the discarded id 3 is among them. The 3 conflicting repeats
    // go to a separate table.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM bookings")), 4);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM conflicts")), 3);
    // The first booking stands.
    EXPECT_EQ(Count(QStringLiteral("SELECT count_d FROM bookings WHERE change_id = 'st-1:1'")), 10);
    // The totals are 3 changes and countD 30, from ids 1, 2 and 4 at 10 each. The discarded id and
    // the conflicts add nothing.
    std::vector<TTotal> totals;
    ASSERT_FALSE(store_.Totals(totals));
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].changes, 3);
    EXPECT_DOUBLE_EQ(totals[0].countD, 30);
}

TEST_F(AccountingStore, TwoCollectorsOnOneFileNeverBookAnIdTwice)
{
    TAccountingStore other;
    ASSERT_FALSE(other.Open(config_, QStringLiteral("acc-b")));
    std::vector<TBooking> all;
    for (int64_t seq = 1; seq <= 200; ++seq)
        all.push_back(Change(seq));
    // The two halves overlap on seq 81 to 120, so 40 ids go to both collectors.
    const std::vector<TBooking> firstHalf(all.begin(), all.begin() + 120);
    const std::vector<TBooking> secondHalf(all.begin() + 80, all.end());
    Take(store_, firstHalf);
    const std::vector<TTaken> taken = Take(other, secondHalf);
    // The second collector finds those 40 already booked by the first and takes them as Repeat.
    EXPECT_EQ(std::count(taken.begin(), taken.end(), TTaken::Repeat), 40);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM bookings")), 200);
    // acc-b books only seq 121 to 200, which is 80 ids.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM bookings WHERE collector = 'acc-b'")), 80);
}

TEST_F(AccountingStore, TheReconciliationNamesTheGapsAfterTheContiguousPartAndTheDiscards)
{
    // Seq 103, 105 and 106 are never sent, and 104 comes as a discard.
    Take(store_, {Change(101), Change(102), Change(104, 5, true), Change(107), Change(108)});
    TReconciliation r;
    // The second argument is the seq up to which the station is already known to be contiguous. 0
    // starts from the beginning.
    ASSERT_FALSE(store_.Reconcile("st-1", 0, r));
    EXPECT_EQ(r.first, 101);
    // The contiguous part stops at 102 because 103 is missing.
    EXPECT_EQ(r.contiguousTo, 102);
    EXPECT_EQ(r.highest, 108);
    // booked counts 101, 102, 107 and 108. The discarded 104 is counted apart and is not missing,
    // so the gaps are 103 alone and 105 to 106.
    EXPECT_EQ(r.booked, 4);
    EXPECT_EQ(r.discarded, 1);
    EXPECT_EQ(r.missing, 3);
    EXPECT_EQ(r.gaps, (std::vector<TGap> {{103, 103}, {105, 106}}));
    EXPECT_EQ(r.discardedIds, std::vector<std::string> {"st-1:104"});
    // The missing ones come: nothing is missing, up to the last.
    Take(store_, {Change(103), Change(105), Change(106)});
    // Starting from the earlier contiguousTo, the run now reaches 108, because 103, 105 and 106
    // arrived and 104 is a discard.
    ASSERT_FALSE(store_.Reconcile("st-1", r.contiguousTo, r));
    EXPECT_EQ(r.contiguousTo, 108);
    EXPECT_TRUE(r.gaps.empty());
    EXPECT_EQ(r.missing, 0);
    // A station with no bookings at all reports first 0 and booked 0.
    ASSERT_FALSE(store_.Reconcile("st-2", 0, r));
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.booked, 0);
}

TEST_F(AccountingStore, AStoreOfANewerCollectorIsRefusedAndRejectedMessagesAreKeptOnce)
{
    ASSERT_FALSE(store_.KeepRejected(QStringLiteral("st-1"), "st-1:9", "not JSON", "x"));
    // Keeping the same rejected message a second time adds no row.
    ASSERT_FALSE(store_.KeepRejected(QStringLiteral("st-1"), "st-1:9", "not JSON", "x"));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM rejected")), 1);
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(config_.file);
        ASSERT_TRUE(db.open());
        // Sets the schema version above the one this build writes, through a separate connection.
        QSqlQuery(db).exec(QStringLiteral("UPDATE collector_schema SET version = 99"));
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    }
    TAccountingStore later;
    // Opening a store with a newer schema returns an error that names a newer collector.
    const auto error = later.Open(config_, QStringLiteral("acc-c"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("newer collector"))) << error->toStdString();
}

} // namespace
} // namespace karvel::collector::test
