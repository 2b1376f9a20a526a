#pragma once
// The system state window: the terminals of every line with which the link is lost, one
// text line each, in red. It only shows the text it is given; the main window keeps the
// lists and refreshes the view. Below, when there are any, the booked changes set aside
// (refused by the accounting server for good, or held after a break in polling), from a
// list model the main window keeps up to date, with the operator's answers: send again or
// discard the selected change, or every change set aside, or those of the selected row's
// product, line or terminal (the main window asks for the password and the confirmation).

#include "ledger/ledger.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableView;
class QTextEdit;

namespace karvel {

class TSetAsideModel;
class TStateLists;

class TLogFrm : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCaption = QStringLiteral("Состояние системы");
    static constexpr int kClientWidth = 428;
    static constexpr int kClientHeight = 296;

    explicit TLogFrm(QWidget* parent = nullptr);

    // Rewrites the view with these lines (empty: an empty view).
    void ShowData(const QStringList& lines);
    void ShowData(const TStateLists& lists);
    // ShowData, then shows the window and brings it to the front (not modal).
    void ShowState(const QStringList& lines);

    QString Text() const;

    // The list of changes set aside (hidden while it is empty); the model stays its
    // owner's and must outlive the window or be replaced first.
    void ShowSetAside(TSetAsideModel* model);
    // Where accounting stands: a line per sink, and the accounting collector's word.
    void ShowAccounting(const QStringList& lines);
    // When the ledger's chain was last checked and what was found (a break in red).
    void ShowChainCheck(const QString& text);
    // The change selected in the list; 0 when none.
    int64_t SelectedSetAside() const;
    // What the whole-list answers are for, as chosen in the scope box.
    TChangeFilter ChosenScope() const;
    // The answers: one change (the filter's seq) or the chosen scope.
    std::function<void(const TChangeFilter& filter)> OnSendAgain;
    std::function<void(const TChangeFilter& filter)> OnDiscard;

    QTableView* SetAsideTable() const { return AsideView; }
    QPushButton* SendAgainButton() const { return SendAgainBtn; }
    QPushButton* DiscardButton() const { return DiscardBtn; }
    QComboBox* ScopeBox() const { return ScopeCombo; }
    QPushButton* SendAllAgainButton() const { return SendAllAgainBtn; }
    QPushButton* DiscardAllButton() const { return DiscardAllBtn; }
    QString SetAsideTitle() const;
    bool SetAsideShown() const;

private:
    void BuildSetAsideBox();
    void AnswerSelected(const std::function<void(const TChangeFilter&)>& answer) const;
    void AnswerChosen(const std::function<void(const TChangeFilter&)>& answer) const;
    // After the model's rows changed: the title's count, the part shown or hidden, a row
    // selected.
    void SetAsideCountChanged();
    void RememberSelection();
    void RestoreSelection();
    void SelectRow(int row);
    void FillScopes();
    void SizeColumns();

    QTextEdit* RichEdit1;
    QLabel* ClockLabel; // whether the computer's clock is synchronised
    QLabel* ChainLabel; // the last check of the ledger's hash chain
    QGroupBox* AsideBox;
    QGroupBox* AccountingBox;
    QLabel* AccountingText;
    QTableView* AsideView;
    QPushButton* SendAgainBtn;
    QPushButton* DiscardBtn;
    QComboBox* ScopeCombo;
    QPushButton* SendAllAgainBtn;
    QPushButton* DiscardAllBtn;
    TSetAsideModel* model_ = nullptr;
    std::vector<TChangeFilter> scopes_; // the scope box's choices, in its order
    // The selection across a reload: the change, and its row should it be gone.
    int64_t selectedSeq_ = 0;
    int selectedRow_ = -1;
};

} // namespace karvel
