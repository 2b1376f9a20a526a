// The state window's list of changes set aside, without a window, on a real ledger file.

#include "app/set_aside_model.h"

#include "ledger/ledger.h"
#include "tests/support/qstring_print.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <utility>

namespace karvel {
namespace {

namespace fs = std::filesystem;
using TRange = std::pair<int, int>;

class SetAsideModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One directory per process and test name, so parallel runs and separate tests never share
        // a ledger; removing it first clears what an aborted run left behind.
        dir_ = fs::temp_directory_path() /
            ("set-aside-model-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The "st" given here reappears as the prefix of the change id in the product tooltip
        // checked below.
        ASSERT_TRUE(ledger_.Open((dir_ / ledger::kFileName).string(), "st")) << ledger_.LastError();
        ledger_.SetSinks({ledger::TSink::Dbus});
        // Thousands of bookings in a row: durability is the ledger's own tests' business.
        ASSERT_TRUE(ledger_.SetWaitForDisk(false));
    }
    void TearDown() override
    {
        ledger_.Close();
        fs::remove_all(dir_);
    }

    // Books a change; a reason sets it aside for every sink.
    int64_t Book(int line, int netNum, const std::string& product, const std::string& reason)
    {
        TLedgerChange change;
        // Times and counts derive from netNum, so a row's expected cells can be rebuilt from its
        // number: netNum 7 gives 1'700'000'007'000 ms at UTC+3 and countC 107.
        change.bookedAtMs = 1'700'000'000'000 + netNum * 1000;
        change.utcOffsetS = 3 * 3600;
        change.line = line;
        change.netNum = netNum;
        change.product = product;
        change.countC = 100.0 + netNum;
        change.countD = 0.5;
        change.holdReason = reason;
        EXPECT_TRUE(ledger_.Append(change)) << ledger_.LastError();
        // The seq read back after Append is what the tests compare with the model's UserRole data
        // and SeqAt.
        return change.seq;
    }

    // The model on the ledger, counting the pages it reads and its insertions.
    std::unique_ptr<TSetAsideModel> Model()
    {
        // The first callback lists every set-aside seq for Reload; the second reads up to `limit`
        // rows starting at `fromSeq` and logs that start seq in pageReads_.
        auto model =
            std::make_unique<TSetAsideModel>([this] { return ledger_.SetAsideSeqs(); },
                                             [this](int64_t fromSeq, int limit) {
                                                 pageReads_.push_back(fromSeq);
                                                 return ledger_.SetAsidePage(fromSeq, limit);
                                             });
        // Each rowsInserted range is logged so tests can count the insertions and check their
        // rows.
        QObject::connect(model.get(), &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             inserted_.emplace_back(first, last);
                         });
        return model;
    }

    static QString Cell(const TSetAsideModel& model, int row, int column,
                        int role = Qt::DisplayRole)
    {
        return model.data(model.index(row, column), role).toString();
    }

    TLedger ledger_;
    fs::path dir_;
    std::vector<int64_t> pageReads_;
    std::vector<TRange> inserted_;
};

TEST_F(SetAsideModelTest, TenThousandRefusalsInBatchesReadOnlyThePagesShown)
{
    auto model = Model();
    model->Reload();
    EXPECT_EQ(model->rowCount(), 0);
    std::vector<int64_t> all;
    constexpr int kBatches = 20, kBatch = 500;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<int64_t> batch;
        for (int i = 0; i < kBatch; ++i) {
            const int n = b * kBatch + i;
            batch.push_back(
                Book(1 + n % 4, n, "P" + std::to_string(n % 7), "refused " + std::to_string(n)));
            // Every 50th refusal is followed by a change with no reason, which is not set aside.
            // That makes ten per batch and leaves holes in the listed seqs.
            if (i % 50 == 0)
                Book(1, n, "delivered normally", ""); // gaps in the sequence numbers
        }
        model->Add(batch);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(model->rowCount(), kBatches * kBatch);
    EXPECT_EQ(inserted_.size(), static_cast<size_t>(kBatches)) << "one insertion per batch";
    // Rows are appended in booking order, so the last batch fills rows 9500 to 9999.
    EXPECT_EQ(inserted_.back(), TRange(9500, 9999));
    EXPECT_TRUE(pageReads_.empty()) << "nothing read before a row is looked at";

    for (int row : {0, 5000, 9999}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(model->data(model->index(row, 0), Qt::UserRole).toLongLong(), all[row]);
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Line), QString::number(1 + row % 4));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::NetNum), QString::number(row));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Product), QStringLiteral("P%1").arg(row % 7));
        // Counts show with two decimals: row 5000 has countC 5100, shown as "5100.00".
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::CountC), QString::number(100.0 + row, 'f', 2));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::CountD), QStringLiteral("0.50"));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Attempts), QStringLiteral("0"));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Reason), QStringLiteral("refused %1").arg(row));
        // The time cell is the booking moment in the change's own UTC offset, in the system
        // locale's short format.
        EXPECT_EQ(
            Cell(*model, row, TSetAsideModel::Time),
            QLocale::system().toString(
                QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + row * 1000, QTimeZone(3 * 3600)),
                QLocale::ShortFormat));
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Product, Qt::ToolTipRole),
                  QStringLiteral("st:%1").arg(all[row]))
            << "the change id on the pointer";
        EXPECT_EQ(Cell(*model, row, TSetAsideModel::Reason, Qt::ToolTipRole),
                  QStringLiteral("refused %1").arg(row))
            << "the whole reason on the pointer";
    }
    // Pages start at every hundredth row. Rows 0, 5000 and 9999 fall into the pages starting at
    // rows 0, 5000 and 9900, and each page is read from its first change's seq.
    EXPECT_EQ(pageReads_, (std::vector<int64_t> {all[0], all[5000], all[9900]}))
        << "one page read per page looked at, from its first change";
    // Row 5099 is the last row of the page starting at row 5000, which has already been read.
    Cell(*model, 5099, TSetAsideModel::Product);
    EXPECT_EQ(pageReads_.size(), 3u) << "the same page again comes from the cache";
}

// The model's order is the ledger's whatever the order the refusals come in: each run of
// new changes between two listed ones is one insertion, and those listed are skipped.
TEST_F(SetAsideModelTest, NewChangesGoInAtTheirPlaces)
{
    struct Case {
        const char* what;
        std::vector<int64_t> listed, added, expected;
        std::vector<TRange> insertions;
    };
    // In the fourth case 20 is already listed and 5 comes twice, so 5, 25, 26 and 35 are new. 5
    // goes in at row 0, 25 and 26 at rows 3 and 4 after 10 and 20, and 35 at row 6 after 30: three
    // insertions, in final row numbers.
    const Case cases[] = {
        {"at the end", {10, 20}, {30, 40}, {10, 20, 30, 40}, {{2, 3}}},
        {"into an empty list", {}, {5}, {5}, {{0, 0}}},
        {"in front", {10, 20}, {3, 1}, {1, 3, 10, 20}, {{0, 1}}},
        {"in between and at both ends",
         {10, 20, 30},
         {25, 5, 20, 35, 26, 5},
         {5, 10, 20, 25, 26, 30, 35},
         {{0, 0}, {3, 4}, {6, 6}}},
        {"all listed already", {10, 20}, {20, 10}, {10, 20}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TRange> insertions;
        // The page reader returns nothing; only the order of seqs is under test, never a cell.
        TSetAsideModel model([&] { return c.listed; },
                             [](int64_t, int) { return std::vector<TLedgerDelivery> {}; });
        model.Reload();
        // Connected after Reload, so only the rows Add inserts are logged.
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted,
            [&](const QModelIndex&, int first, int last) { insertions.emplace_back(first, last); });
        model.Add(c.added);
        std::vector<int64_t> seqs;
        for (int row = 0; row < model.rowCount(); ++row)
            seqs.push_back(model.SeqAt(row));
        EXPECT_EQ(seqs, c.expected);
        EXPECT_EQ(insertions, c.insertions);
    }
}

// Refusals that come late for older changes land in pages already read: those pages are
// read again, and every row shows its own change.
TEST_F(SetAsideModelTest, RowsShowTheirChangesAfterInsertionsInTheMiddle)
{
    std::vector<int64_t> early, late;
    // Every third change (n = 0, 3, 6, ...) is held back as late, leaving 300 early and 150 late,
    // all booked in net-number order.
    for (int n = 0; n < 450; ++n)
        (n % 3 == 0 ? late : early).push_back(Book(2, n, "Овес", "r"));
    auto model = std::make_unique<TSetAsideModel>([&] { return early; },
                                                  [this](int64_t fromSeq, int limit) {
                                                      pageReads_.push_back(fromSeq);
                                                      return ledger_.SetAsidePage(fromSeq, limit);
                                                  });
    model->Reload();
    ASSERT_EQ(model->rowCount(), 300);
    // Touching the first row of each page reads the pages at rows 0, 100 and 200: three reads in
    // all.
    for (int row = 0; row < model->rowCount(); row += TSetAsideModel::kPageRows)
        Cell(*model, row, TSetAsideModel::NetNum);
    ASSERT_EQ(pageReads_.size(), 3u);

    model->Add(late);
    ASSERT_EQ(model->rowCount(), 450);
    // Seqs and net numbers both follow booking order, so after the merge row r must show net
    // number r; a page cached from before the insertion would show a shifted one.
    for (int row = 0; row < 450; ++row)
        ASSERT_EQ(Cell(*model, row, TSetAsideModel::NetNum), QString::number(row)) << row;
    // 450 rows make five pages, and all of them are read again, each exactly once.
    EXPECT_EQ(pageReads_.size(), 3u + 5u) << "each of the five pages read once after the insertion";
}

TEST_F(SetAsideModelTest, ThePageCacheIsBounded)
{
    // Two pages more than the cache holds.
    constexpr int kRows = TSetAsideModel::kPageRows * (TSetAsideModel::kCachedPages + 2);
    for (int n = 0; n < kRows; ++n)
        Book(1, n, "A", "r");
    auto model = Model();
    model->Reload();
    for (int row = 0; row < kRows; row += TSetAsideModel::kPageRows)
        Cell(*model, row, TSetAsideModel::NetNum);
    // Touching the first row of each page reads each page once.
    ASSERT_EQ(pageReads_.size(), static_cast<size_t>(TSetAsideModel::kCachedPages + 2));
    // The last row belongs to the page read last, which is still cached.
    Cell(*model, kRows - 1, TSetAsideModel::NetNum);
    EXPECT_EQ(pageReads_.size(), static_cast<size_t>(TSetAsideModel::kCachedPages + 2))
        << "the page used last is kept";
    // Row 0's page was read first and used longest ago, so it has been evicted and is read again.
    EXPECT_EQ(Cell(*model, 0, TSetAsideModel::NetNum), QStringLiteral("0"));
    EXPECT_EQ(pageReads_.size(), static_cast<size_t>(TSetAsideModel::kCachedPages + 3))
        << "the page used longest ago was dropped";
}

// The answers a row offers take what they say, and a reload shows what is left.
TEST_F(SetAsideModelTest, ARowsScopesAnswerItsProductLineOrTerminal)
{
    Book(1, 5, "Пшеница", "r");
    Book(1, 5, "Пшеница", "r");
    Book(1, 6, "Пшеница", "r");
    Book(2, 5, "Пшеница", "r");
    Book(1, 5, "Овес", "r");
    Book(3, 7, "Горох", "r");
    auto model = Model();
    model->Reload();
    ASSERT_EQ(model->rowCount(), 6);

    struct Expected {
        QString text;
        int64_t count;
    };
    const std::vector<Expected> expected {
        {"все", 6}, {"продукт «Пшеница»", 4}, {"линия 1", 4}, {"линия 1, весы 5", 3}};
    // Scopes come widest first: all, then the row's product, its line, and its line with net
    // number. Each filter is counted by the ledger itself.
    const std::vector<TSetAsideScope> scopes = model->ScopesOf(0);
    ASSERT_EQ(scopes.size(), expected.size());
    for (size_t i = 0; i < scopes.size(); ++i) {
        EXPECT_EQ(scopes[i].text, expected[i].text);
        EXPECT_EQ(ledger_.CountSetAside(scopes[i].filter), expected[i].count)
            << scopes[i].text.toStdString();
    }
    EXPECT_EQ(model->ScopesOf(-1).size(), 1u) << "without a row: all only";

    // Discarding the product scope removes the four Пшеница changes; the reload leaves the Овес
    // and Горох rows in booking order.
    ASSERT_EQ(ledger_.DiscardWhere(scopes[1].filter), 4);
    model->Reload();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(Cell(*model, 0, TSetAsideModel::Product), QStringLiteral("Овес"));
    EXPECT_EQ(Cell(*model, 1, TSetAsideModel::Product), QStringLiteral("Горох"));
}

} // namespace
} // namespace karvel
