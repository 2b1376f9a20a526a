#pragma once
// The list of changes set aside, as the state window shows it: one row per change, in the
// ledger's order. Only the sequence numbers are held for every row; the rows' details are
// read from the ledger a page at a time when the view asks for them, and a few pages are
// kept. New changes set aside are inserted where they belong, so that a long run of
// refusals costs the window thread a few rows each, not the whole list.

#include "ledger/ledger.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace karvel {

// One of the operator's answers for many changes: what it is for, in words, and which
// changes it takes.
struct TSetAsideScope {
    QString text;
    TChangeFilter filter;
};

class TSetAsideModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The changes set aside: their sequence numbers in order, and their details from
    // `fromSeq` on (at most `limit`, oldest first).
    using TSeqsFunction = std::function<std::vector<int64_t>()>;
    using TPageFunction = std::function<std::vector<TLedgerDelivery>(int64_t fromSeq, int limit)>;

    enum TColumn { Time, Line, NetNum, Product, CountC, CountD, Attempts, Reason, ColumnCount };
    static constexpr int kPageRows = 100;
    static constexpr int kCachedPages = 8;

    TSetAsideModel(TSeqsFunction seqs, TPageFunction page, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the cell's text; tool tip: the change id, or the whole reason on the reason
    // cell; Qt::UserRole: the change's sequence number.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Changes newly set aside, in any order; those already listed are skipped.
    void Add(const std::vector<int64_t>& seqs);
    // Reads the list again (after the operator answered some of it).
    void Reload();

    int64_t SeqAt(int row) const;
    // The row of a change; -1 when it is not listed.
    int RowOf(int64_t seq) const;
    // The row's change, read from the ledger if needed; null when the row is out of range
    // or the change is no longer set aside. Valid until the next read of another row.
    const TLedgerDelivery* Delivery(int row) const;
    // The answers for many changes that the row offers: all of them, its product, its line
    // and its terminal (only "all" without a row).
    std::vector<TSetAsideScope> ScopesOf(int row) const;

private:
    struct TPage {
        // Aligned with the page's sequence numbers; a change no longer set aside has seq 0.
        std::vector<TLedgerDelivery> rows;
        std::list<int>::iterator used; // its place in usedPages_
    };

    const TPage& PageOf(int pageIndex) const;
    void Forget(int fromPage);
    void InsertRun(int at, std::vector<int64_t>::const_iterator first,
                   std::vector<int64_t>::const_iterator last);

    TSeqsFunction readSeqs_;
    TPageFunction readPage_;
    std::vector<int64_t> seqs_; // ascending
    // Pages read, by index, and the order they were last used in (most recent first).
    mutable std::unordered_map<int, TPage> pages_;
    mutable std::list<int> usedPages_;
};

// A cell's text, as the list shows it.
QString SetAsideCellText(const TLedgerDelivery& delivery, int column);
// What a filter takes, in the operator's words: "все", "продукт «Пшеница»", "линия 2",
// "линия 2, весы 12".
QString SetAsideScopeText(const TChangeFilter& filter);

} // namespace karvel
