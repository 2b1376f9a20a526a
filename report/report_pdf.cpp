/*
 * Gathers the report figures from the ledger and draws them as an A4 PDF. The PDF holds a heading
 * block, weight tables by product, line and terminal, a delivery table for the D-Bus and MQTT
 * sinks, a reconciliation of terminal totals, the changes after polling breaks, and a stacked bar
 * chart. TPages keeps a vertical cursor in points and starts a new numbered page whenever the next
 * block would pass the bottom; each table repeats its header on every page it spans.
 * WriteReportPdf first gathers everything from one ledger snapshot (GatherPdfFigures), then draws
 * (DrawPdf), and times the two steps separately. Output goes through QSaveFile, so the target file
 * is replaced only when the commit succeeds.
 */
#include "report/report_pdf.h"

#include "ledger/ledger_reader.h"
#include "report/report_scan.h"
#include "report/report_texts.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <functional>

namespace karvel::report {

namespace {

using ledger::TDeliveryState;
using ledger::TSink;

// Everything is laid out in points on A4 (595 x 842).
constexpr double kPageW = 595.0;
constexpr double kPageH = 842.0;
constexpr double kMargin = 40.0;
constexpr double kRight = kPageW - kMargin;
// 842 - 40 - 14 = 788 points, leaving a 14-point strip above the bottom margin for the page number
// that Begin draws at kPageH - kMargin - 8.
constexpr double kBottom = kPageH - kMargin - 14; // the page number below
// The height of every table row and every legend line.
constexpr double kRowH = 13.0;
constexpr int kBodyPx = 8;
// DrawPdf scales the painter by 300/72, so every coordinate in this file stays in points whatever
// the device resolution.
constexpr int kResolution = 300;

// Because of that scale, the pixel size given here ends up as a size in points on the page.
QFont Font(int pixelSize, bool bold = false)
{
    // DejaVu Sans (or Liberation Sans) has every Cyrillic letter; the families after it
    // stand in where it is missing.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A column of width 0 takes what the fixed ones leave. For the weight tables that is 515 - 110 -
// 90 = 315 points.
struct TColumn {
    QString title;
    double width; // points; the first column takes the rest when 0
    bool number = true;
};

using TCells = QStringList;

// A writer of pages from top to bottom: a new page when the next thing does not fit.
class TPages {
public:
    // Begin runs in the constructor, so page 1 is counted and numbered before anything is drawn on
    // it.
    TPages(QPdfWriter& writer, QPainter& painter) : writer_(writer), painter_(painter) { Begin(); }

    int Count() const { return pages_; }
    double Y() const { return y_; }
    void Skip(double points) { y_ += points; }

    // Does not split a block: it only moves to a fresh page when the block would cross kBottom.
    void Need(double points)
    {
        if (y_ + points > kBottom)
            NewPage();
    }

    void NewPage()
    {
        writer_.newPage();
        Begin();
    }

    // Measures the word-wrapped text in a box 1000 points tall to find its real height, at least
    // 1.3 times the size (9 gives 11.7 points). The whole text is then kept on one page and the
    // cursor advances by that height.
    void Text(const QString& text, int pixelSize, bool bold = false, QColor color = Qt::black)
    {
        painter_.setFont(Font(pixelSize, bold));
        const QFontMetricsF metrics(painter_.font(), &writer_);
        const QRectF box(kMargin, y_, kRight - kMargin, 1000);
        const QRectF used =
            metrics.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        const double height = std::max(used.height(), pixelSize * 1.3);
        Need(height);
        painter_.setPen(color);
        painter_.drawText(QRectF(kMargin, y_, kRight - kMargin, height),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        y_ += height;
    }

    void Heading(const QString& text)
    {
        // Reserves 44 points (18 plus two 13-point rows) before the 8-point gap, so a heading
        // moves to the next page together with room for a table header and first row.
        Need(18 + 2 * kRowH); // a heading never stands alone at a page's foot
        y_ += 8;
        Text(text, 11, true);
        y_ += 2;
    }

    // A table; the header row is repeated on every page it runs over. `flag` marks the
    // rows drawn in red.
    void Table(std::vector<TColumn> columns, const std::vector<TCells>& rows,
               const std::function<bool(size_t)>& flag = {}, bool lastBold = false)
    {
        // Sums the fixed widths first, then gives every zero-width column the remaining width of
        // the 515-point text area.
        double fixed = 0;
        for (const TColumn& column : columns)
            fixed += column.width;
        for (TColumn& column : columns)
            if (column.width == 0)
                column.width = kRight - kMargin - fixed;
        // The header is a grey band with the column titles in bold. It is drawn once here and
        // again after each page break.
        const auto header = [&] {
            painter_.fillRect(QRectF(kMargin, y_, kRight - kMargin, kRowH), QColor(225, 228, 232));
            Row(
                columns,
                [&] {
                    TCells cells;
                    for (const TColumn& column : columns)
                        cells << column.title;
                    return cells;
                }(),
                true, Qt::black);
        };
        // Keeps the header from being drawn alone at the foot of a page.
        Need(2 * kRowH);
        header();
        for (size_t i = 0; i < rows.size(); ++i) {
            // Checked before every row: a row that would cross kBottom starts a new page and
            // repeats the header first.
            if (y_ + kRowH > kBottom) {
                NewPage();
                header();
            }
            // With lastBold the final row, the "Итого" row that WeightRows appends, is drawn bold.
            const bool bold = lastBold && i + 1 == rows.size();
            // Odd rows get a light band so that long tables stay readable.
            if (i % 2 == 1)
                painter_.fillRect(QRectF(kMargin, y_, kRight - kMargin, kRowH),
                                  QColor(246, 247, 249));
            // The flag callback gets the index into `rows`; rows it marks are drawn in red.
            Row(columns, rows[i], bold, flag && flag(i) ? QColor(190, 0, 0) : QColor(Qt::black));
        }
        // A hairline closes the table, and 4 points of space follow it.
        painter_.setPen(QPen(QColor(160, 160, 160), 0.5));
        painter_.drawLine(QPointF(kMargin, y_), QPointF(kRight, y_));
        y_ += 4;
    }

    QPainter& Painter() { return painter_; }

private:
    // Counts the page, resets the cursor to the top margin and right-aligns "стр. N" in the
    // footer. It changes the painter's font and pen, so each drawing call sets its own.
    void Begin()
    {
        ++pages_;
        y_ = kMargin;
        painter_.setFont(Font(7));
        painter_.setPen(QColor(110, 110, 110));
        painter_.drawText(QRectF(kMargin, kPageH - kMargin - 8, kRight - kMargin, 12),
                          Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("стр. %1").arg(pages_));
    }

    // Each cell is inset 3 points on both sides, and its text is elided to fit the cell. Columns
    // without a cell stay blank, and cells beyond the columns are ignored. Number columns are
    // right-aligned.
    void Row(const std::vector<TColumn>& columns, const TCells& cells, bool bold, QColor color)
    {
        painter_.setFont(Font(kBodyPx, bold));
        painter_.setPen(color);
        const QFontMetricsF metrics(painter_.font(), &writer_);
        double x = kMargin;
        for (size_t c = 0; c < columns.size(); ++c) {
            const TColumn& column = columns[c];
            const QRectF cell(x + 3, y_, column.width - 6, kRowH);
            const QString text = c < static_cast<size_t>(cells.size())
                ? metrics.elidedText(cells[static_cast<qsizetype>(c)], Qt::ElideRight, cell.width())
                : QString();
            painter_.drawText(
                cell, Qt::AlignVCenter | (column.number ? Qt::AlignRight : Qt::AlignLeft), text);
            x += column.width;
        }
        y_ += kRowH;
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    double y_ = kMargin;
    int pages_ = 0;
};

// simplified() turns line breaks and runs of spaces into single spaces.
QString ProductText(const std::string& product)
{
    // A product's name may hold a line break: one line in a table cell.
    return QString::fromStdString(product).simplified();
}

QString TimeText(int64_t ms, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// One row per table row plus a final "Итого" row from the table's total. Product names are
// flattened; the other groupings take their names from RowName.
std::vector<TCells> WeightRows(const TReportTable& table, TGrouping grouping)
{
    std::vector<TCells> rows;
    for (const TReportRow& row : table.rows) {
        const QString name =
            grouping == TGrouping::Product ? ProductText(row.product) : RowName(row, grouping);
        rows.push_back({name, WeightText(row.weight), QString::number(row.bookings)});
    }
    rows.push_back({QStringLiteral("Итого"), WeightText(table.total.weight),
                    QString::number(table.total.bookings)});
    return rows;
}

// The sum of all delivery-state counts. Zero means the sink saw no change in the period.
int64_t WithDelivery(const TStateCounts& states)
{
    int64_t all = 0;
    for (const int64_t count : states)
        all += count;
    return all;
}

// A sink with no counts gets dashes and a note. Otherwise the states are folded into four columns:
// Waiting plus AtBroker, for example 3 + 2 shown as "5" with the note "из ожидающих у брокера: 2",
// and the three discard states added together.
TCells SinkRow(const QString& name, const TStateCounts& states)
{
    if (WithDelivery(states) == 0)
        return {name,
                QStringLiteral("—"),
                QStringLiteral("—"),
                QStringLiteral("—"),
                QStringLiteral("—"),
                QStringLiteral("не получал изменений периода")};
    const auto count = [&states](TDeliveryState state) { return states[StateIndex(state)]; };
    using S = TDeliveryState;
    return {name,
            QString::number(count(S::Delivered)),
            QString::number(count(S::Waiting) + count(S::AtBroker)),
            QString::number(count(S::SetAside)),
            QString::number(count(S::Discarded) + count(S::Discarding) + count(S::DiscardAtBroker)),
            count(S::AtBroker) > 0
                ? QStringLiteral("из ожидающих у брокера: %1").arg(count(S::AtBroker))
                : QString()};
}

// Stacked bars: a bar per hour (or day), a part per product, the first product on top;
// the legend lists the products as the stack shows them, from the top.
constexpr int kLegendColumns = 3;
// Height of the plot area. ChartHeight adds 24 points for the time labels and gaps, then the
// legend.
constexpr double kPlotH = 220;

// Three legend entries per row, rounded up and at least one row. Seven series give 3 rows, that is
// 39 points.
double LegendHeight(const TChartData& data)
{
    const size_t legendRows = (data.series.size() + kLegendColumns - 1) / kLegendColumns;
    return kRowH * static_cast<double>(std::max<size_t>(1, legendRows));
}

double ChartHeight(const TChartData& data)
{
    return kPlotH + 24 + LegendHeight(data);
}

// A chart's edges are bucket boundaries, so n edges make n - 1 bars. Each bar is labelled with its
// starting edge.
void DrawChart(TPages& pages, const TChartData& data, const QTimeZone& zone)
{
    // Fewer than two edges means no bars; only the grid and axes are drawn.
    const size_t buckets = data.edges.size() < 2 ? 0 : data.edges.size() - 1;
    const double legendH = LegendHeight(data);
    const double plotH = kPlotH;
    pages.Need(ChartHeight(data));
    QPainter& p = pages.Painter();
    const double top = pages.Y() + 4;
    const double left = kMargin + 46;
    const double right = kRight - 4;
    const double bottom = top + plotH;

    std::vector<double> totals(buckets, 0.0);
    for (const TChartSeries& series : data.series)
        for (size_t b = 0; b < buckets && b < series.weights.size(); ++b)
            totals[b] += series.weights[b];
    // The peak is the highest stacked total of a bucket, not the highest single product.
    const double peak = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
    // A round step of the weight axis: 1, 2 or 5 times a power of ten, five steps or so.
    double step = 1;
    // Example: peak 3700 gives raw 740, power 100 and ratio 7.4, so the step is 1000. A zero peak
    // keeps step 1.
    if (peak > 0) {
        const double raw = peak / 5;
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        const double ratio = raw / power;
        step = (ratio <= 1 ? 1 : ratio <= 2 ? 2 : ratio <= 5 ? 5 : 10) * power;
    }
    // Rounds the peak up to a whole step: 3700 becomes 4000, and 4000 stays 4000 because the 1e-9
    // absorbs rounding. The max keeps an empty chart's axis at one step.
    const double axisTop = std::max(step, std::ceil(peak / step - 1e-9) * step);
    const auto yOf = [&](double kg) { return bottom - kg / axisTop * plotH; };

    p.setFont(Font(7));
    // Gridlines and weight labels at every step up to axisTop. The half-step slack keeps the top
    // line despite floating-point error.
    for (int i = 0; i * step <= axisTop + step / 2; ++i) {
        const double kg = i * step;
        const double y = yOf(kg);
        p.setPen(QPen(QColor(215, 215, 215), 0.4));
        p.drawLine(QPointF(left, y), QPointF(right, y));
        p.setPen(Qt::black);
        p.drawText(QRectF(kMargin, y - 6, 42, 12), Qt::AlignRight | Qt::AlignVCenter,
                   WeightText(kg));
    }
    // The plot spans (555 - 4) - (40 + 46) = 465 points, so 24 hourly buckets get 19.375 points
    // each.
    const double slot = buckets > 0 ? (right - left) / static_cast<double>(buckets) : 0;
    const QString format =
        data.bucketSize == TBucketSize::Day ? QStringLiteral("dd.MM") : QStringLiteral("HH:mm");
    // Labels sit at least 30 points apart: with 19.375-point slots, 30 / 19.375 rounds up to 2, so
    // every second hour is labelled.
    const int labelEvery = std::max(1, static_cast<int>(std::ceil(30.0 / std::max(slot, 0.1))));
    for (size_t b = 0; b < buckets; ++b) {
        // Each bar takes 76% of its slot, with 12% left free on either side.
        const double x = left + slot * static_cast<double>(b) + slot * 0.12;
        double base = 0;
        // From the bottom up: the last product first, so that the first one is on top.
        for (size_t s = data.series.size(); s-- > 0;) {
            // A series shorter than the bucket count counts as 0 there. Zero and negative weights
            // draw nothing and do not raise the stack.
            const double kg = b < data.series[s].weights.size() ? data.series[s].weights[b] : 0;
            if (kg <= 0)
                continue;
            p.fillRect(QRectF(QPointF(x, yOf(base + kg)), QPointF(x + slot * 0.76, yOf(base))),
                       SeriesColor(s));
            base += kg;
        }
        if (static_cast<int>(b) % labelEvery == 0) {
            p.setPen(Qt::black);
            // The label box reaches 20 points past both sides of the slot so that a time wider
            // than a thin bar is still centred on it.
            p.drawText(QRectF(left + slot * static_cast<double>(b) - 20, bottom + 2, slot + 40, 10),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QDateTime::fromMSecsSinceEpoch(data.edges[b], zone).toString(format));
        }
    }
    p.setPen(QPen(Qt::black, 0.6));
    p.drawLine(QPointF(left, bottom), QPointF(right, bottom));
    p.drawLine(QPointF(left, top), QPointF(left, bottom));
    // Moves past the plot and its label line; the legend starts below.
    pages.Skip(plotH + 18);

    // The legend in the stack's order, from the top, row by row.
    const double width = (kRight - kMargin) / kLegendColumns;
    p.setFont(Font(7));
    for (size_t s = 0; s < data.series.size(); ++s) {
        // Series s goes to row s / 3 and column s % 3, so reading the legend row by row follows
        // the stack from the top.
        const size_t row = s / kLegendColumns;
        const size_t column = s % kLegendColumns;
        const double x = kMargin + width * static_cast<double>(column);
        const double y = pages.Y() + kRowH * static_cast<double>(row);
        p.fillRect(QRectF(x, y + 3, 8, 8), SeriesColor(s));
        p.setPen(Qt::black);
        const QFontMetricsF metrics(p.font());
        p.drawText(QRectF(x + 11, y, width - 14, kRowH), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(SeriesName(data.series[s]).simplified(), Qt::ElideRight,
                                      width - 14));
    }
    pages.Skip(legendH);
}

} // namespace

// Hues 137.508 degrees apart, with the shade changing every seven indices through three saturation
// and value pairs. Index 1 gets hue 137 at shade 0; index 7 gets 962.556 mod 360, which is hue
// 242, at shade 1.
QColor SeriesColor(size_t index)
{
    // Hues a golden angle apart, in three lightnesses: far apart for neighbours, and
    // still different for dozens of series.
    const double hue = std::fmod(static_cast<double>(index) * 137.508, 360.0);
    static constexpr int kValues[] = {210, 160, 245};
    static constexpr int kSaturations[] = {170, 200, 120};
    const size_t shade = (index / 7) % 3;
    return QColor::fromHsv(static_cast<int>(hue), kSaturations[shade], kValues[shade]).toRgb();
}

// Runs three report queries, each with its own sink: products count D-Bus states, lines count MQTT
// states and terminals count none. DrawPdf later reads the two delivery rows from exactly these
// totals. On any failure it returns nullopt, and the caller takes the message from
// ledger.LastError().
std::optional<TPdfFigures> GatherPdfFigures(TLedgerReader& ledger, const TReportPeriod& period,
                                            const QTimeZone& zone)
{
    TPdfFigures figures;
    const TLedgerReader::TScope scope(ledger); // every part from one snapshot
    // If the snapshot cannot be held, nothing is queried.
    if (!scope.Ok())
        return std::nullopt;
    auto products = QueryReportAndChart(ledger, period, TGrouping::Product, TSink::Dbus, zone);
    if (!products)
        return std::nullopt;
    auto lines = QueryReportAndChart(ledger, period, TGrouping::Line, TSink::Mqtt, zone);
    if (!lines)
        return std::nullopt;
    auto terminals = QueryReportAndChart(ledger, period, TGrouping::Terminal, std::nullopt, zone);
    if (!terminals)
        return std::nullopt;
    const auto breaks = QueryBreaks(ledger, period);
    if (!breaks)
        return std::nullopt;
    auto reconciliation = Reconcile(ledger, period);
    if (!reconciliation)
        return std::nullopt;
    // The results are moved into the figures only once every query has succeeded. The chart comes
    // from the product query.
    figures.byProduct = std::move(products->table);
    figures.chart = std::move(products->chart);
    figures.byLine = std::move(lines->table);
    figures.byTerminal = std::move(terminals->table);
    figures.breaks = *breaks;
    figures.reconciliation = std::move(*reconciliation);
    return figures;
}

// Every error path returns with `ok` still false and an error naming the path. The timer measures
// drawing only.
TPdfResult DrawPdf(const TPdfFigures& figures, const TPdfHeader& header, const QString& path)
{
    TPdfResult result;
    result.path = path;
    QElapsedTimer timer;
    timer.start();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(kResolution);
        writer.setTitle(header.title + QStringLiteral(" ") +
                        PeriodText(header.period, header.zone));
        writer.setCreator(QStringLiteral("Karvel_Net"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            result.error = QStringLiteral("%1: the PDF cannot be drawn").arg(path);
            // The early return skips commit(), so QSaveFile discards what it wrote and the target
            // file is left unchanged.
            return result;
        }
        // Points from here on; text sizes are given in points as pixel sizes.
        painter.scale(kResolution / 72.0, kResolution / 72.0);
        TPages pages(writer, painter);
        const QTimeZone& zone = header.zone;

        pages.Text(header.title, 15, true);
        pages.Skip(3);
        pages.Text(QStringLiteral("Станция: %1").arg(header.station), 9);
        pages.Text(QStringLiteral("Период: %1").arg(PeriodText(header.period, zone)), 9, true);
        pages.Text(
            QStringLiteral("Составлен: %1; часы компьютера: %2")
                .arg(header.madeAt.toTimeZone(zone).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                     header.clockState),
            9);
        // The headline total comes from the product table.
        const TReportRow& total = figures.byProduct.total;
        pages.Text(QStringLiteral("Учтено всего: %1 кг, взвешиваний: %2")
                       .arg(WeightText(total.weight))
                       .arg(total.bookings),
                   9, true);

        pages.Heading(QStringLiteral("По продуктам"));
        pages.Table({{QStringLiteral("Продукт"), 0, false},
                     {QStringLiteral("Учтено, кг"), 110},
                     {QStringLiteral("Взвешиваний"), 90}},
                    WeightRows(figures.byProduct, TGrouping::Product), {}, true);
        pages.Heading(QStringLiteral("По линиям"));
        pages.Table({{QStringLiteral("Линия"), 0, false},
                     {QStringLiteral("Учтено, кг"), 110},
                     {QStringLiteral("Взвешиваний"), 90}},
                    WeightRows(figures.byLine, TGrouping::Line), {}, true);
        pages.Heading(QStringLiteral("По весам"));
        pages.Table({{QStringLiteral("Весы"), 0, false},
                     {QStringLiteral("Учтено, кг"), 110},
                     {QStringLiteral("Взвешиваний"), 90}},
                    WeightRows(figures.byTerminal, TGrouping::Terminal), {}, true);

        // The D-Bus row uses the product totals and the MQTT row uses the line totals, matching
        // the sinks GatherPdfFigures queried with.
        pages.Heading(QStringLiteral("Доставка изменений"));
        pages.Table(
            {{QStringLiteral("Получатель"), 110, false},
             {QStringLiteral("Учтено"), 60},
             {QStringLiteral("Ожидает"), 60},
             {QStringLiteral("Отложено"), 60},
             {QStringLiteral("Отброшено"), 60},
             {QStringLiteral("Примечание"), 0, false}},
            {SinkRow(QStringLiteral("Сервер учёта (D-Bus)"), figures.byProduct.total.states),
             SinkRow(QStringLiteral("Брокер MQTT"), figures.byLine.total.states)});

        const TReconciliation& reconciliation = figures.reconciliation;
        pages.Heading(QStringLiteral("Сверка итогов весов с учтёнными изменениями"));
        // The summary turns bold and red when any terminal is flagged.
        pages.Text(reconciliation.flagged == 0
                       ? QStringLiteral("Итоги весов объяснены учтёнными изменениями.")
                       : QStringLiteral("Не объяснено изменениями у весов: %1 (отмечены красным: "
                                        "обнуление счётчика, неучтённый прирост).")
                             .arg(reconciliation.flagged),
                   8, reconciliation.flagged != 0,
                   reconciliation.flagged != 0 ? QColor(190, 0, 0) : QColor(Qt::black));
        // The unexplained weight is printed only for flagged rows; all other rows show "0".
        std::vector<TCells> reconcileRows;
        for (const TReconcileRow& row : reconciliation.rows)
            reconcileRows.push_back(
                {QStringLiteral("Линия %1, весы %2").arg(row.line).arg(row.netNum),
                 ProductText(row.product), WeightText(row.firstC), WeightText(row.lastC),
                 WeightText(row.sumAfterFirst),
                 row.Flagged() ? WeightText(row.unexplained) : QStringLiteral("0")});
        pages.Table({{QStringLiteral("Весы"), 82, false},
                     {QStringLiteral("Продукт"), 0, false},
                     {QStringLiteral("Итог в начале"), 72},
                     {QStringLiteral("Итог в конце"), 72},
                     {QStringLiteral("Изменения"), 66},
                     {QStringLiteral("Не объяснено"), 70}},
                    reconcileRows,
                    [&reconciliation](size_t i) { return reconciliation.rows[i].Flagged(); });

        pages.Heading(QStringLiteral("Изменения после перерыва в опросе"));
        // Whether this section has rows depends on breakCount; the totals line comes from
        // figures.breaks.
        if (reconciliation.breakCount == 0) {
            pages.Text(QStringLiteral("Нет."), 8);
        } else {
            pages.Text(
                QStringLiteral("Изменений: %1 (%2 кг), отложено до решения администратора: %3")
                    .arg(figures.breaks.bookings)
                    .arg(WeightText(figures.breaks.weight))
                    .arg(figures.breaks.held),
                8);
            std::vector<TCells> breakRows;
            // A break edge that is not known is shown as "?".
            const auto optionalTime = [&zone](const std::optional<int64_t>& ms) {
                return ms ? QDateTime::fromMSecsSinceEpoch(*ms, zone).toString(
                                QStringLiteral("dd.MM HH:mm"))
                          : QStringLiteral("?");
            };
            for (const TBreakRow& row : reconciliation.breaks)
                breakRows.push_back({TimeText(row.bookedAtMs, zone),
                                     QStringLiteral("%1 / %2").arg(row.line).arg(row.netNum),
                                     ProductText(row.product), WeightText(row.countD),
                                     optionalTime(row.breakFromMs) + QStringLiteral(" – ") +
                                         optionalTime(row.breakToMs),
                                     QString::fromUtf8(BreakKindText(row.kind))});
            pages.Table({{QStringLiteral("Учтено"), 82, false},
                         {QStringLiteral("Лин./весы"), 44, false},
                         {QStringLiteral("Продукт"), 0, false},
                         {QStringLiteral("Изменение"), 58},
                         {QStringLiteral("Перерыв"), 110, false},
                         {QStringLiteral("Решение"), 100, false}},
                        breakRows, [&reconciliation](size_t i) {
                            return reconciliation.breaks[i].kind == ledger::TBreakKind::Held;
                        });
            // The listed breaks may be fewer than breakCount, and the rest are counted in a note.
            if (reconciliation.breakCount > static_cast<int64_t>(reconciliation.breaks.size()))
                pages.Text(QStringLiteral("... и ещё %1 (все они в экспорте CSV)")
                               .arg(reconciliation.breakCount -
                                    static_cast<int64_t>(reconciliation.breaks.size())),
                           8);
        }

        // Reserves the whole chart plus 30 points; the smaller reserve inside Heading alone could
        // leave the heading on one page and its chart on the next.
        pages.Need(ChartHeight(figures.chart) + 30); // the heading stays with its chart
        pages.Heading(figures.chart.bucketSize == TBucketSize::Day
                          ? QStringLiteral("Учтённый вес по суткам, кг")
                          : QStringLiteral("Учтённый вес по часам, кг"));
        DrawChart(pages, figures.chart, zone);
        // Read before end(), while the TPages count is final.
        result.pages = pages.Count();
        if (!painter.end()) {
            result.error = QStringLiteral("%1: the PDF cannot be drawn").arg(path);
            return result;
        }
    }
    // Only a successful commit replaces the file at `path`.
    if (!file.commit()) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    result.ok = true;
    result.drawMs = timer.elapsed();
    return result;
}

// Gathering and drawing are timed separately: gatherMs is set here, and drawMs comes from DrawPdf.
TPdfResult WriteReportPdf(TLedgerReader& ledger, const TPdfHeader& header, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const auto figures = GatherPdfFigures(ledger, header.period, header.zone);
    if (!figures) {
        TPdfResult result;
        result.path = path;
        result.error = QString::fromStdString(ledger.LastError());
        return result;
    }
    const qint64 gatherMs = timer.elapsed();
    TPdfResult result = DrawPdf(*figures, header, path);
    result.gatherMs = gatherMs;
    return result;
}

// Opens the ledger from a file path encoded for the file system. If the open fails, the error
// names both the ledger and its message.
TPdfResult WriteReportPdf(const QString& ledgerPath, const TPdfHeader& header, const QString& path)
{
    TLedgerReader ledger;
    if (!ledger.Open(QFile::encodeName(ledgerPath).toStdString())) {
        TPdfResult result;
        result.path = path;
        result.error =
            QStringLiteral("%1: %2").arg(ledgerPath, QString::fromStdString(ledger.LastError()));
        return result;
    }
    return WriteReportPdf(ledger, header, path);
}

// Gives the host name, followed by the station id in parentheses when the store exists and holds a
// non-empty id. A TStepError from the store leaves the host name alone.
QString StationText(const QString& storePath)
{
    QString id;
    if (QFileInfo::exists(storePath)) {
        try {
            const TConfigStore store(storePath);
            id = store.ReadString(kControlKey, kStationIdValue);
        } catch (const TStepError&) {
            // The computer's name still says which station it is.
        }
    }
    const QString host = QSysInfo::machineHostName();
    return id.isEmpty() ? host : QStringLiteral("%1 (%2)").arg(host, id);
}

} // namespace karvel::report
