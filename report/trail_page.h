#pragma once
// The report window's page of the operator trail: the rows of the chosen period, filtered
// by line, terminal, action and user, and their export to CSV (the conventions of the
// report's export). The trail of a period is small (a row per operator action), so it is
// read when asked for, on the window thread.

#include "ledger/ledger_reader.h"
#include "report/report_period.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace karvel::report {

class TTrailPage : public QWidget {
    Q_OBJECT
public:
    // `period` gives the period the report window shows.
    TTrailPage(QString ledgerPath, std::function<TReportPeriod()> period,
               QWidget* parent = nullptr);

    // Reads the trail of the period with the chosen filter; the error text, empty on
    // success.
    QString Refresh();
    // Exports what Refresh shows into `path`; the error text, empty on success.
    QString Export(const QString& path);
    TLedgerReader::TTrailFilter Filter() const;

    QTableWidget* Table() const { return table_; }
    QSpinBox* LineBox() const { return line_; }
    QSpinBox* TerminalBox() const { return terminal_; }
    QComboBox* ActionBox() const { return action_; }
    QLineEdit* LoginEdit() const { return login_; }

    // Asks where to export (a save dialog in the program); empty: cancelled.
    std::function<QString()> AskExportPath;
    // Tells the outcome of a read or an export (the window's status line).
    std::function<void(const QString& text)> OnStatus;

private:
    QString ledgerPath_;
    std::function<TReportPeriod()> period_;
    QSpinBox* line_ = nullptr;
    QSpinBox* terminal_ = nullptr;
    QComboBox* action_ = nullptr;
    QLineEdit* login_ = nullptr;
    QPushButton* showBtn_ = nullptr;
    QPushButton* exportBtn_ = nullptr;
    QTableWidget* table_ = nullptr;
};

} // namespace karvel::report
