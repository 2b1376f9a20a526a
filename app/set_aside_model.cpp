/*
 * Keeps the ascending sequence numbers of the listed changes in seqs_, and row i shows seqs_[i].
 * PageOf reads rows in blocks of kPageRows through readPage_ and caches up to kCachedPages blocks
 * in pages_. usedPages_ orders those blocks from most to least recently used, and each page holds
 * an iterator to its own node there. Add and Reload change seqs_ and call Forget so that cached
 * pages always match the current row positions.
 */
#include "app/set_aside_model.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace karvel {

namespace {

const QString& ColumnTitle(int column)
{
    // Indexed by TColumn, so column must be in 0..ColumnCount-1; headerData checks this before
    // calling.
    static const QString titles[TSetAsideModel::ColumnCount] = {
        QStringLiteral("Время"),   QStringLiteral("Линия"),  QStringLiteral("Весы"),
        QStringLiteral("Продукт"), QStringLiteral("C"),      QStringLiteral("d"),
        QStringLiteral("Попыток"), QStringLiteral("Ошибка"),
    };
    return titles[column];
}

} // namespace

QString SetAsideCellText(const TLedgerDelivery& delivery, int column)
{
    const TLedgerChange& c = delivery.change;
    switch (column) {
    case TSetAsideModel::Time:
        // The booking time is shown in the zone of its own stored UTC offset, in the system
        // locale's short format.
        return QLocale::system().toString(
            QDateTime::fromMSecsSinceEpoch(c.bookedAtMs, QTimeZone(c.utcOffsetS)),
            QLocale::ShortFormat);
    case TSetAsideModel::Line:
        return QString::number(c.line);
    case TSetAsideModel::NetNum:
        return QString::number(c.netNum);
    case TSetAsideModel::Product:
        return QString::fromStdString(c.product);
    case TSetAsideModel::CountC:
        // Two decimals, e.g. 12.5 gives "12.50".
        return QString::number(c.countC, 'f', 2);
    case TSetAsideModel::CountD:
        return QString::number(c.countD, 'f', 2);
    case TSetAsideModel::Attempts:
        return QString::number(delivery.attempts);
    case TSetAsideModel::Reason:
        return QString::fromStdString(delivery.lastError);
    default:
        return {};
    }
}

QString SetAsideScopeText(const TChangeFilter& filter)
{
    QStringList parts;
    // Zero or empty fields mean the filter does not restrict by them. The parts are joined in the
    // order change, product, line, terminal.
    if (filter.seq != 0)
        parts << QStringLiteral("изменение %1").arg(filter.seq);
    if (!filter.product.empty())
        parts << QStringLiteral("продукт «%1»").arg(QString::fromStdString(filter.product));
    if (filter.line != 0)
        parts << QStringLiteral("линия %1").arg(filter.line);
    if (filter.netNum != 0)
        parts << QStringLiteral("весы %1").arg(filter.netNum);
    return parts.isEmpty() ? QStringLiteral("все") : parts.join(QStringLiteral(", "));
}

TSetAsideModel::TSetAsideModel(TSeqsFunction seqs, TPageFunction page, QObject* parent)
    : QAbstractTableModel(parent), readSeqs_(std::move(seqs)), readPage_(std::move(page))
{ }

int TSetAsideModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(seqs_.size());
}

int TSetAsideModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSetAsideModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Answered from seqs_ alone, before any ledger page is read.
    if (role == Qt::UserRole)
        return QVariant::fromValue<qlonglong>(SeqAt(index.row()));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const TLedgerDelivery* delivery = Delivery(index.row());
    if (!delivery)
        return {};
    const QString text = SetAsideCellText(*delivery, index.column());
    if (role == Qt::DisplayRole)
        return text;
    // The reason can be longer than its column: the whole text on the pointer.
    return index.column() == Reason ? text : QString::fromStdString(delivery->change.changeId);
}

QVariant TSetAsideModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ColumnTitle(section);
}

int64_t TSetAsideModel::SeqAt(int row) const
{
    // Rows outside the list give 0.
    return row >= 0 && row < rowCount() ? seqs_[static_cast<size_t>(row)] : 0;
}

int TSetAsideModel::RowOf(int64_t seq) const
{
    // A binary search, which relies on seqs_ being ascending.
    const auto at = std::lower_bound(seqs_.begin(), seqs_.end(), seq);
    return at != seqs_.end() && *at == seq ? static_cast<int>(at - seqs_.begin()) : -1;
}

const TLedgerDelivery* TSetAsideModel::Delivery(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    // E.g. row 250 is slot 50 of page 2.
    const TPage& page = PageOf(row / kPageRows);
    const TLedgerDelivery& delivery = page.rows[static_cast<size_t>(row % kPageRows)];
    // A slot the page read did not fill keeps seq 0 and yields null.
    return delivery.change.seq != 0 ? &delivery : nullptr;
}

std::vector<TSetAsideScope> TSetAsideModel::ScopesOf(int row) const
{
    // The empty filter stands for all changes and is offered even when the row cannot be read.
    std::vector<TChangeFilter> filters {TChangeFilter {}};
    if (const TLedgerDelivery* delivery = Delivery(row)) {
        const TLedgerChange& c = delivery->change;
        if (!c.product.empty())
            filters.push_back(TChangeFilter {0, 0, 0, c.product});
        filters.push_back(TChangeFilter {0, c.line, 0, {}});
        // The terminal filter keeps the line too, so it takes a subset of the line's changes.
        filters.push_back(TChangeFilter {0, c.line, c.netNum, {}});
    }
    std::vector<TSetAsideScope> scopes;
    for (TChangeFilter& filter : filters) {
        QString text = SetAsideScopeText(filter);
        scopes.push_back({std::move(text), std::move(filter)});
    }
    return scopes;
}

void TSetAsideModel::Add(const std::vector<int64_t>& seqs)
{
    std::vector<int64_t> fresh;
    fresh.reserve(seqs.size());
    for (int64_t seq : seqs)
        if (RowOf(seq) < 0)
            fresh.push_back(seq);
    std::sort(fresh.begin(), fresh.end());
    // E.g. {7, 5, 7, 3} with 5 already listed becomes {3, 7}.
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    // Each run of new changes that falls between the same two listed ones is one insertion;
    // a batch of the newest changes is a single run at the end.
    auto run = fresh.cbegin();
    while (run != fresh.cend()) {
        const auto at = std::lower_bound(seqs_.begin(), seqs_.end(), *run);
        // E.g. seqs_ {2, 4, 10} and fresh {3, 5, 6, 12}: 3 goes before 4 at row 1; then 5 and 6 go
        // before 10 as one run; then 12 goes at the end.
        const auto runEnd =
            at == seqs_.end() ? fresh.cend() : std::lower_bound(run, fresh.cend(), *at);
        InsertRun(static_cast<int>(at - seqs_.begin()), run, runEnd);
        run = runEnd;
    }
}

void TSetAsideModel::InsertRun(int at, std::vector<int64_t>::const_iterator first,
                               std::vector<int64_t>::const_iterator last)
{
    // The pages from the insertion on hold other rows now; those before it stay valid.
    Forget(at / kPageRows);
    // The last new row is at + n - 1, e.g. two rows at 3 fill rows 3 and 4.
    beginInsertRows({}, at, at + static_cast<int>(last - first) - 1);
    seqs_.insert(seqs_.begin() + at, first, last);
    endInsertRows();
}

void TSetAsideModel::Reload()
{
    beginResetModel();
    // The list read must be ascending, since RowOf and Add search it by bisection.
    seqs_ = readSeqs_();
    Forget(0);
    endResetModel();
}

void TSetAsideModel::Forget(int fromPage)
{
    for (auto page = pages_.begin(); page != pages_.end();) {
        if (page->first >= fromPage) {
            // The list node is removed together with the map entry, so the two stay in step.
            usedPages_.erase(page->second.used);
            page = pages_.erase(page);
        } else {
            ++page;
        }
    }
}

const TSetAsideModel::TPage& TSetAsideModel::PageOf(int pageIndex) const
{
    if (const auto cached = pages_.find(pageIndex); cached != pages_.end()) {
        // splice moves the node to the front without invalidating the iterator stored in the page.
        usedPages_.splice(usedPages_.begin(), usedPages_, cached->second.used);
        return cached->second;
    }
    const size_t first = static_cast<size_t>(pageIndex) * kPageRows;
    // The last page may be short, e.g. with 250 rows page 2 starts at 200 and holds 50.
    const size_t count = std::min<size_t>(kPageRows, seqs_.size() - first);
    // The ledger's page is matched to the listed changes by sequence number: one answered
    // since the list was read is missing from it and stays empty until the next reload.
    TPage page;
    page.rows.resize(count);
    // Each returned row is placed by bisection within this page's range of seqs_; rows outside
    // that range are dropped.
    for (TLedgerDelivery& row : readPage_(seqs_[first], static_cast<int>(count))) {
        const auto at =
            std::lower_bound(seqs_.begin() + static_cast<ptrdiff_t>(first),
                             seqs_.begin() + static_cast<ptrdiff_t>(first + count), row.change.seq);
        const size_t offset = static_cast<size_t>(at - seqs_.begin()) - first;
        if (offset < count && *at == row.change.seq)
            page.rows[offset] = std::move(row);
    }
    // When the cache is full, the least recently used page (the list's back) is evicted first.
    if (pages_.size() >= kCachedPages) {
        pages_.erase(usedPages_.back());
        usedPages_.pop_back();
    }
    usedPages_.push_front(pageIndex);
    page.used = usedPages_.begin();
    return pages_.emplace(pageIndex, std::move(page)).first->second;
}

} // namespace karvel
