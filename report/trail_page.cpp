/*
 * Builds the trail page's filters, table and two buttons, and reads the trail on the window
 * thread. Refresh opens a new TLedgerReader each time, clears the table and adds one row per trail
 * row scanned. Export gives the same period and filter to the CSV writer. The period is taken from
 * the period_ callback at each call, so it follows the window's current choice. The buttons pass
 * error texts to OnStatus; success texts are sent by Refresh and Export themselves.
 */
#include "report/trail_page.h"

#include "ledger/trail_texts.h"
#include "report/csv_export.h"
#include "report/report_query.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>

namespace karvel::report {

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TTrailPage::TTrailPage(QString ledgerPath, std::function<TReportPeriod()> period, QWidget* parent)
    : QWidget(parent), ledgerPath_(std::move(ledgerPath)), period_(std::move(period))
{
    line_ = new QSpinBox(this);
    line_->setObjectName(QStringLiteral("TrailLine"));
    // The value 0 is shown as "все" and goes into the filter unchanged.
    line_->setRange(0, 4);
    line_->setSpecialValueText(QStringLiteral("все"));
    terminal_ = new QSpinBox(this);
    terminal_->setObjectName(QStringLiteral("TrailTerminal"));
    terminal_->setRange(0, 255);
    terminal_->setSpecialValueText(QStringLiteral("все"));
    action_ = new QComboBox(this);
    action_->setObjectName(QStringLiteral("TrailAction"));
    // The "все" item carries an empty string as its data, so it gives an empty action in the
    // filter; each other item carries its action code as data and its text as label.
    action_->addItem(QStringLiteral("все"), QString());
    for (const auto& [code, text] : TrailActions())
        action_->addItem(Text(text), Text(code));
    login_ = new QLineEdit(this);
    login_->setObjectName(QStringLiteral("TrailLogin"));
    login_->setPlaceholderText(QStringLiteral("все"));
    showBtn_ = new QPushButton(QStringLiteral("Показать"), this);
    showBtn_->setObjectName(QStringLiteral("TrailShow"));
    exportBtn_ = new QPushButton(QStringLiteral("Экспорт CSV"), this);
    exportBtn_->setObjectName(QStringLiteral("TrailExport"));
    table_ = new QTableWidget(0, 9, this);
    table_->setObjectName(QStringLiteral("TrailGrid"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Время"), QStringLiteral("Пользователь"), QStringLiteral("Пароль"),
         QStringLiteral("Действие"), QStringLiteral("Линия"), QStringLiteral("Весы"),
         QStringLiteral("Продукт"), QStringLiteral("Значения"), QStringLiteral("Итог")});
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Линия"), this));
    filters->addWidget(line_);
    filters->addWidget(new QLabel(QStringLiteral("Весы"), this));
    filters->addWidget(terminal_);
    filters->addWidget(new QLabel(QStringLiteral("Действие"), this));
    filters->addWidget(action_, 1);
    filters->addWidget(new QLabel(QStringLiteral("Пользователь"), this));
    filters->addWidget(login_);
    filters->addWidget(showBtn_);
    filters->addWidget(exportBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addLayout(filters);
    layout->addWidget(table_, 1);

    // An empty text means success, whose message the called method has already sent, so only
    // errors are passed on.
    const auto tell = [this](const QString& error) {
        if (OnStatus && !error.isEmpty())
            OnStatus(error);
    };
    connect(showBtn_, &QPushButton::clicked, this, [this, tell] { tell(Refresh()); });
    connect(exportBtn_, &QPushButton::clicked, this, [this, tell] {
        // A missing AskExportPath and a cancelled dialog both give an empty path, and then nothing
        // is exported.
        const QString path = AskExportPath ? AskExportPath() : QString();
        if (!path.isEmpty())
            tell(Export(path));
    });
}

TLedgerReader::TTrailFilter TTrailPage::Filter() const
{
    TLedgerReader::TTrailFilter filter;
    filter.line = line_->value();
    filter.netNum = terminal_->value();
    filter.action = action_->currentData().toString().toStdString();
    filter.login = login_->text().trimmed().toStdString();
    return filter;
}

QString TTrailPage::Refresh()
{
    // The table is cleared first. A failed open leaves it empty; a scan that fails midway keeps
    // the rows already added.
    table_->setRowCount(0);
    TLedgerReader reader;
    // encodeName gives the path in the file system's local encoding, as the reader takes a
    // std::string.
    if (!reader.Open(QFile::encodeName(ledgerPath_).toStdString()))
        return Text(reader.LastError());
    const TReportPeriod period = period_();
    const bool read = reader.ScanTrail(RangeOf(period), Filter(), [this](const TTrailRow& t) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        // Each row's time is shown at its own stored UTC offset, not in the window's zone.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(t.atMs, QTimeZone(t.utcOffsetS));
        QString values = Text(t.before);
        // Example: before "5" and after "7" give "5 → 7"; with no after value only "5" is shown.
        if (!t.after.empty())
            values += QStringLiteral(" → ") + Text(t.after);
        // A line or terminal of 0 or less leaves its cell blank; a non-admin row leaves the
        // password cell blank.
        const QStringList cells = {
            at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
            Text(t.login),
            t.admin ? QStringLiteral("да") : QString(),
            Text(TrailActionName(t.action)),
            t.line > 0 ? QString::number(t.line) : QString(),
            t.netNum > 0 ? QString::number(t.netNum) : QString(),
            Text(t.product),
            values,
            Text(TrailOutcomeName(t.outcome)),
        };
        for (int column = 0; column < cells.size(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        return true;
    });
    if (!read)
        return Text(reader.LastError());
    // Column widths are fitted only after all rows are in, once per read.
    table_->resizeColumnsToContents();
    if (OnStatus)
        OnStatus(QStringLiteral("Действий операторов: %1").arg(table_->rowCount()));
    return QString();
}

QString TTrailPage::Export(const QString& path)
{
    const TCsvResult result =
        ExportTrailCsvFile(QFile::encodeName(ledgerPath_).toStdString(), period_(), Filter(),
                           QFile::encodeName(path).toStdString());
    if (!result.ok)
        return Text(result.error);
    if (OnStatus)
        OnStatus(QStringLiteral("Действия операторов выгружены: %1 (%2 строк)")
                     .arg(path)
                     .arg(result.rows));
    return QString();
}

} // namespace karvel::report
