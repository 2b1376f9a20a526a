/*
 * Exercises the state window TLogFrm in two parts. The first is its text of lost links, taken from
 * TStateLists, with its red text and its design size. The second is its table of changes set
 * aside, which it reads through a TSetAsideModel. The model takes two callbacks, one listing
 * sequence numbers and one reading a page from a given sequence. ModelOf serves them from a
 * vector, and the ledger fixture serves them from a real TLedger file while logging each page
 * read. The window's answers leave through OnSendAgain and OnDiscard as TChangeFilter values. The
 * tests check what reaches those callbacks, what the ledger holds afterwards, and where the
 * selection lands after Reload.
 */
#include "app/set_aside_model.h"
#include "app/state_lists.h"
#include "app/state_window.h"
#include "tests/widgets/widget_probe.h"

#include "tests/support/qstring_print.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace karvel {
namespace {

TEST(StateWindowTest, ShowsTheListsLineByLine)
{
    TStateLists lists;
    lists.AddPin(1, 5);
    lists.AddPin(3, 12);
    lists.AddPin(1, 2);
    TLogFrm window;
    window.ShowState(lists.ShowData());

    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Состояние системы"));
    EXPECT_EQ(window.Text(),
              QStringLiteral("Линия 1  Весы 5 - отсутствует связь!\n"
                             "Линия 1  Весы 2 - отсутствует связь!\n"
                             "Линия 3  Весы 12 - отсутствует связь!"));

    // A return leaves the text as it was until the next refresh; then it is gone.
    lists.DropPin(1, 5);
    // DropPin alone leaves the shown text as it was; the first line still names Весы 5.
    EXPECT_TRUE(window.Text().startsWith(QStringLiteral("Линия 1  Весы 5 ")));
    // Passing the lists to ShowData is the refresh that removes the returned pin.
    window.ShowData(lists);
    EXPECT_EQ(window.Text(),
              QStringLiteral("Линия 1  Весы 2 - отсутствует связь!\n"
                             "Линия 3  Весы 12 - отсутствует связь!"));
}

TEST(StateWindowTest, EmptyListsGiveAnEmptyView)
{
    TLogFrm window;
    window.ShowData(QStringList {QStringLiteral("Линия 2  Весы 7 - отсутствует связь!")});
    // Text is shown first so that the empty lists must clear it, not merely leave an empty view
    // empty.
    window.ShowData(TStateLists {});
    EXPECT_TRUE(window.Text().isEmpty());
}

TEST(StateWindowTest, TextIsRedInAToolWindowOfTheDesignSize)
{
    TLogFrm window;
    window.ShowData(QStringList {QStringLiteral("Линия 4  Весы 30 - отсутствует связь!")});
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window.size(), QSize(TLogFrm::kClientWidth, TLogFrm::kClientHeight));
    const QImage image = test::Picture(window);
    int red = 0;
    // Only the top 40 rows are scanned, where the first line of text lies.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = test::At(image, x, y);
            // A strongly red pixel has red above 180 while green and blue stay below 90.
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
    EXPECT_GT(red, 20);
}

TLedgerDelivery SetAsideChange(int64_t seq, const std::string& product, const std::string& error)
{
    TLedgerDelivery d;
    d.change.seq = seq;
    d.change.changeId = "station:" + std::to_string(seq);
    d.change.bookedAtMs = 1'700'000'000'000;
    d.change.line = 2;
    d.change.netNum = 12;
    d.change.product = product;
    d.change.countC = 1234.5;
    d.change.countD = 10.25;
    d.state = ledger::TDeliveryState::SetAside;
    d.attempts = 3;
    d.lastError = error;
    return d;
}

// The list over rows given here rather than a ledger, for what the window shows of them.
std::unique_ptr<TSetAsideModel> ModelOf(const std::vector<TLedgerDelivery>& rows)
{
    auto model = std::make_unique<TSetAsideModel>(
        [&rows] {
            std::vector<int64_t> seqs;
            for (const TLedgerDelivery& d : rows)
                seqs.push_back(d.change.seq);
            return seqs;
        },
        [&rows](int64_t fromSeq, int limit) {
            std::vector<TLedgerDelivery> page;
            for (const TLedgerDelivery& d : rows)
                if (d.change.seq >= fromSeq && static_cast<int>(page.size()) < limit)
                    page.push_back(d);
            return page;
        });
    // The model is reloaded here so that it already has rows when the window receives it.
    model->Reload();
    return model;
}

QString Cell(const QTableView* view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

TEST(StateWindowTest, TheChangesSetAsideAreListedWithTheirTwoAnswers)
{
    TLogFrm window;
    EXPECT_FALSE(window.SetAsideShown()) << "nothing set aside: the window as it always was";
    std::vector<TChangeFilter> sentAgain, discarded;
    window.OnSendAgain = [&](const TChangeFilter& filter) { sentAgain.push_back(filter); };
    window.OnDiscard = [&](const TChangeFilter& filter) { discarded.push_back(filter); };
    std::vector<TLedgerDelivery> rows {
        SetAsideChange(7, "Пшеница", "Несоответствие типа (80020005h)"),
        SetAsideChange(9, "Овес", "Неизвестное имя (80020006h)")};
    auto model = ModelOf(rows);
    window.ShowSetAside(model.get());
    ASSERT_TRUE(window.SetAsideShown());
    QTableView* grid = window.SetAsideTable();
    // Columns checked: 3 is the product, 4 is countC with two decimals (1234.5 shows as 1234.50),
    // 6 is attempts and 7 is the last error. Column 1 carries the change id as its tooltip.
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(Cell(grid, 0, 3), QStringLiteral("Пшеница"));
    EXPECT_EQ(Cell(grid, 0, 4), QStringLiteral("1234.50"));
    EXPECT_EQ(Cell(grid, 0, 6), QStringLiteral("3"));
    EXPECT_EQ(Cell(grid, 1, 7), QStringLiteral("Неизвестное имя (80020006h)"));
    EXPECT_EQ(grid->model()->index(0, 1).data(Qt::ToolTipRole).toString(),
              QStringLiteral("station:7"));
    EXPECT_EQ(grid->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Ошибка"));
    EXPECT_EQ(window.SelectedSetAside(), 7) << "the first is selected";
    EXPECT_EQ(window.SetAsideTitle(),
              QStringLiteral("Отложенные изменения (2): отклоненные учетом и после перерыва в "
                             "опросе"));

    // The first row is still selected, so Send again goes out for seq 7. Selecting row 1 before
    // Discard makes that answer name seq 9.
    window.SendAgainButton()->click();
    grid->selectRow(1);
    window.DiscardButton()->click();
    ASSERT_EQ(sentAgain.size(), 1u);
    EXPECT_EQ(sentAgain[0].seq, 7);
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0].seq, 9);
    EXPECT_EQ(discarded[0].product, "") << "one change: its number says it all";

    rows.clear();
    // With the rows gone, Reload hides the set-aside part, and the selection reads as 0.
    model->Reload();
    EXPECT_FALSE(window.SetAsideShown());
    EXPECT_EQ(window.SelectedSetAside(), 0);
}

// The list on a real ledger file: a page of rows is read for the columns and what shows,
// the rest only when scrolled to; "Отбросить все" for the selected row's product takes that
// product's changes only, and the list reloaded keeps a selection in the same place.
class StateWindowLedgerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(ledger_.Open(
            dir_.filePath(QString::fromLatin1(ledger::kFileName)).toStdString(), "st"));
        // The ledger delivers to the bus sink alone, so the set-aside and discarded counts below
        // are per that sink.
        ledger_.SetSinks({ledger::TSink::Dbus});
        // Hundreds of bookings in a row: durability is the ledger's own tests' business.
        ASSERT_TRUE(ledger_.SetWaitForDisk(false));
        for (int n = 0; n < kRows; ++n)
            seqs_.push_back(Book(n));
        // Every page read records its fromSeq in pageReads_, which TheListReadsOnlyThePagesItShows
        // inspects.
        model_ = std::make_unique<TSetAsideModel>([this] { return ledger_.SetAsideSeqs(); },
                                                  [this](int64_t fromSeq, int limit) {
                                                      pageReads_.push_back(fromSeq);
                                                      return ledger_.SetAsidePage(fromSeq, limit);
                                                  });
        // The filter is applied to the ledger and the model is reloaded, so the table, the title
        // and the selection follow the discard.
        window_.OnDiscard = [this](const TChangeFilter& filter) {
            ledger_.DiscardWhere(filter);
            model_->Reload();
        };
        model_->Reload();
        window_.ShowSetAside(model_.get());
    }

    static constexpr int kRows = 250;
    // Products cycle by n mod 3: n = 0 gives Пшеница, 1 gives Овес, 2 gives Горох. Over n = 0..249
    // that is 84, 83 and 83 rows, and 83 is the oats count asserted below.
    static std::string Product(int n)
    {
        return n % 3 == 0 ? "Пшеница" : n % 3 == 1 ? "Овес" : "Горох";
    }
    int64_t Book(int n)
    {
        TLedgerChange change;
        change.bookedAtMs = 1'700'000'000'000 + n * 1000;
        change.line = 1 + n % 2;
        change.netNum = 1 + n % 10;
        change.product = Product(n);
        change.countC = n;
        // The hold reason makes each booking set aside, which the 250-row table confirms.
        change.holdReason = "refused";
        EXPECT_TRUE(ledger_.Append(change)) << ledger_.LastError();
        // Append fills in change.seq, and it is read back here.
        return change.seq;
    }
    QStringList ScopeTexts() const
    {
        QStringList texts;
        for (int i = 0; i < window_.ScopeBox()->count(); ++i)
            texts << window_.ScopeBox()->itemText(i);
        return texts;
    }

    QTemporaryDir dir_;
    TLedger ledger_;
    std::vector<int64_t> seqs_;
    std::vector<int64_t> pageReads_;
    std::unique_ptr<TSetAsideModel> model_;
    TLogFrm window_;
};

TEST_F(StateWindowLedgerTest, TheListReadsOnlyThePagesItShows)
{
    // The window is shown and exposed, and the picture forces a paint. The view then asks only for
    // the rows in sight.
    test::ShowExposed(window_);
    (void)test::Picture(window_);
    EXPECT_EQ(window_.SetAsideTable()->model()->rowCount(), kRows);
    EXPECT_TRUE(window_.SetAsideTitle().startsWith(QStringLiteral("Отложенные изменения (250)")));
    ASSERT_FALSE(pageReads_.empty());
    EXPECT_TRUE(std::all_of(pageReads_.begin(), pageReads_.end(), [&](int64_t from) {
        return from == seqs_[0];
    })) << "the first page only, for the columns and the rows in sight";
    window_.SetAsideTable()->scrollToBottom();
    (void)test::Picture(window_);
    // After scrolling to the bottom, the last read starts at the 201st booking instead of the
    // first.
    EXPECT_EQ(pageReads_.back(), seqs_[200]) << "the last page when scrolled to";
}

TEST_F(StateWindowLedgerTest, DiscardAllForAProductTakesThatProductOnly)
{
    window_.SetAsideTable()->selectRow(1);
    EXPECT_EQ(ScopeTexts(), (QStringList {"все", "продукт «Овес»", "линия 2", "линия 2, весы 2"}));
    window_.ScopeBox()->setCurrentIndex(1);
    EXPECT_EQ(window_.ChosenScope().product, "Овес");
    const int64_t oats = ledger_.CountSetAside({0, 0, 0, "Овес"});
    ASSERT_EQ(oats, 83);

    window_.DiscardAllButton()->click();

    EXPECT_EQ(ledger_.CountSetAside({0, 0, 0, "Овес"}), 0);
    EXPECT_EQ(ledger_.CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Discarded), oats);
    EXPECT_EQ(ledger_.CountSetAside({}), kRows - oats) << "the other products stay set aside";
    EXPECT_EQ(window_.SetAsideTable()->model()->rowCount(), kRows - oats);
    // 250 - 83 leaves 167.
    EXPECT_TRUE(window_.SetAsideTitle().startsWith(QStringLiteral("Отложенные изменения (167)")));
    // Row 1 was oats and is gone, and n = 0 stays at index 0. Index 1 is now n = 2, so the
    // selection is seqs_[2].
    EXPECT_EQ(window_.SelectedSetAside(), seqs_[2])
        << "the row that took the discarded one's place";
    // The scope stays on its product entry, which now names the product of n = 2.
    EXPECT_EQ(window_.ChosenScope().product, "Горох") << "still a product: the selected row's";
}

TEST_F(StateWindowLedgerTest, TheSelectionStaysOnItsChangeWhenTheListGrowsOrReloads)
{
    window_.SetAsideTable()->selectRow(5);
    // Entry 3 is the line and terminal of the selected row 5.
    window_.ScopeBox()->setCurrentIndex(3);
    const std::vector<int64_t> more {Book(kRows), Book(kRows + 1)};
    // Add appends the two new seqs without a Reload. The count becomes 252 and the selection stays
    // on the same change.
    model_->Add(more);
    EXPECT_EQ(window_.SetAsideTable()->model()->rowCount(), kRows + 2);
    EXPECT_TRUE(window_.SetAsideTitle().startsWith(QStringLiteral("Отложенные изменения (252)")));
    EXPECT_EQ(window_.SelectedSetAside(), seqs_[5]);
    // Discarding seqs_[0] moves every later row up by one. After Reload the selection follows the
    // change, not the row index.
    ASSERT_EQ(ledger_.DiscardWhere(TChangeFilter::One(seqs_[0])), 1);
    model_->Reload();
    EXPECT_EQ(window_.SelectedSetAside(), seqs_[5]);
    EXPECT_EQ(window_.ChosenScope().line, 2);
    EXPECT_EQ(window_.ChosenScope().netNum, 6) << "still the selected row's terminal";
}

} // namespace
} // namespace karvel
