/*
 * Builds the system state window: a read-only red text of lost links, labels for the clock and the
 * ledger check, an accounting box, and a box of changes set aside that a TSetAsideModel fills. The
 * window keeps no lists of its own; each Show method replaces what is displayed. After
 * ShowSetAside, the model's row inserts and resets drive SetAsideCountChanged, which updates the
 * title's count, hides the box while it is empty and keeps a row current. Moving the current row
 * refills the scope combo. The four buttons hand a TChangeFilter to OnSendAgain or OnDiscard,
 * either for the selected change or for the chosen scope.
 */
#include "app/state_window.h"

#include "app/set_aside_model.h"
#include "app/state_lists.h"

#include "report/clock_sync.h"

#include "report/clock_sync.h"
#include <QComboBox>
#include <QGroupBox>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace karvel {

namespace {

const QString kAsideTitle =
    QStringLiteral("Отложенные изменения (%1): отклоненные учетом и после перерыва в опросе");

// Which fields a scope sets, so that the choice "its product" stays "its product" when
// another row is selected.
int ScopeKind(const TChangeFilter& filter)
{
    // One bit per field that is set, so scopes of different rows compare by shape, not by value: a
    // filter with a product and a line gives 1|2 = 3, one with only a network number gives 4.
    return (filter.product.empty() ? 0 : 1) | (filter.line != 0 ? 2 : 0) |
        (filter.netNum != 0 ? 4 : 0);
}

QPushButton* Button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

// Qt::Tool makes this a separate tool window rather than a child drawn inside the parent.
TLogFrm::TLogFrm(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("LogFrm"));
    setWindowTitle(kCaption);

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
    // The style hint lets Qt fall back to a sans-serif font when Tahoma is not installed.
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setStyleHint(QFont::SansSerif);
    RichEdit1->setFont(font);
    QPalette palette = RichEdit1->palette();
    palette.setColor(QPalette::Text, Qt::red);
    RichEdit1->setPalette(palette);

    BuildSetAsideBox();
    AccountingBox = new QGroupBox(QStringLiteral("Учет"), this);
    AccountingBox->setObjectName(QStringLiteral("AccountingBox"));
    AccountingText = new QLabel(QStringLiteral("нет сведений"), AccountingBox);
    AccountingText->setObjectName(QStringLiteral("AccountingText"));
    AccountingText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    AccountingText->setWordWrap(true);
    (new QVBoxLayout(AccountingBox))->addWidget(AccountingText);

    // The bookings carry the computer's time: an unsynchronised clock is worth a line.
    ClockLabel = new QLabel(this);
    ClockLabel->setObjectName(QStringLiteral("ClockLabel"));
    auto* clock = new report::TClockWatch(10 * 60 * 1000, this);
    const auto showClock = [this](report::TClockState state) {
        ClockLabel->setText(
            QStringLiteral("Часы компьютера: %1").arg(report::ClockStateText(state)));
        ClockLabel->setStyleSheet(state == report::TClockState::NotSynchronised
                                      ? QStringLiteral("color: #b00000; font-weight: bold")
                                      : QString());
    };
    connect(clock, &report::TClockWatch::Changed, this, showClock);
    // The label is filled once here, because Changed only fires when the state later changes.
    showClock(clock->State());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ClockLabel);
    layout->addWidget(RichEdit1);
    ChainLabel = new QLabel(QStringLiteral("Проверка журнала: еще не выполнялась"), this);
    ChainLabel->setObjectName(QStringLiteral("ChainLabel"));
    ChainLabel->setWordWrap(true);
    layout->addWidget(ChainLabel);
    layout->addWidget(AccountingBox);
    layout->addWidget(AsideBox);

    resize(kClientWidth, kClientHeight);
    // screen() can be null before the widget is placed, so the window is centred only when a
    // screen is known.
    if (const QScreen* where = screen())
        move(where->availableGeometry().center() - rect().center());
}

void TLogFrm::ShowAccounting(const QStringList& lines)
{
    // An empty list shows a fixed word instead of a blank box, so "no sinks" looks different from
    // "nothing loaded yet".
    AccountingText->setText(lines.isEmpty() ? QStringLiteral("учет не включен")
                                            : lines.join(QLatin1Char('\n')));
}

void TLogFrm::ShowChainCheck(const QString& text)
{
    // An empty text leaves the last result on screen instead of wiping it.
    if (text.isEmpty())
        return;
    ChainLabel->setText(text);
    // The label turns bold red only when the text contains the break marker; any other text resets
    // the style to the default.
    ChainLabel->setStyleSheet(text.contains(QStringLiteral("НАРУШЕНА"))
                                  ? QStringLiteral("color: #b00000; font-weight: bold")
                                  : QString());
}

void TLogFrm::ShowData(const QStringList& lines)
{
    RichEdit1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TLogFrm::ShowData(const TStateLists& lists)
{
    ShowData(lists.ShowData());
}

void TLogFrm::ShowState(const QStringList& lines)
{
    // The text is replaced before the window is shown, so it never appears with stale lines.
    ShowData(lines);
    show();
    raise();
    activateWindow();
}

void TLogFrm::BuildSetAsideBox()
{
    // The title starts with a count of 0 and the box stays hidden until SetAsideCountChanged sees
    // rows.
    AsideBox = new QGroupBox(kAsideTitle.arg(0), this);
    AsideBox->setObjectName(QStringLiteral("AsideBox"));
    AsideView = new QTableView(AsideBox);
    AsideView->setObjectName(QStringLiteral("AsideView"));
    AsideView->setSelectionBehavior(QAbstractItemView::SelectRows);
    AsideView->setSelectionMode(QAbstractItemView::SingleSelection);
    AsideView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AsideView->setWordWrap(false);
    // Every row one line high: the view places rows without measuring them, whatever
    // their number.
    AsideView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    AsideView->verticalHeader()->hide();
    AsideView->horizontalHeader()->setStretchLastSection(true);
    // Columns are sized from the header and one page of rows, never from all of them.
    AsideView->horizontalHeader()->setResizeContentsPrecision(TSetAsideModel::kPageRows);

    SendAgainBtn = Button(QStringLiteral("Отправить снова"), "SendAgainBtn", AsideBox);
    DiscardBtn = Button(QStringLiteral("Отбросить"), "DiscardBtn", AsideBox);
    DiscardBtn->setToolTip(QStringLiteral("Нужен пароль администратора; изменение остается в "
                                          "журнале учета с пометкой \"отброшено\""));
    ScopeCombo = new QComboBox(AsideBox);
    ScopeCombo->setObjectName(QStringLiteral("ScopeCombo"));
    // A long product name must not widen the window: the combo takes the width left.
    ScopeCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ScopeCombo->setMinimumContentsLength(12);
    ScopeCombo->setToolTip(QStringLiteral("Для каких отложенных изменений ответы \"... все\": "
                                          "все, или те же продукт, линия или весы, что у "
                                          "выбранного"));
    SendAllAgainBtn = Button(QStringLiteral("Отправить все снова"), "SendAllAgainBtn", AsideBox);
    DiscardAllBtn = Button(QStringLiteral("Отбросить все"), "DiscardAllBtn", AsideBox);
    DiscardAllBtn->setToolTip(DiscardBtn->toolTip());
    // The lambdas read OnSendAgain and OnDiscard at click time, so callbacks assigned after
    // construction still take effect.
    connect(SendAgainBtn, &QPushButton::clicked, this, [this] { AnswerSelected(OnSendAgain); });
    connect(DiscardBtn, &QPushButton::clicked, this, [this] { AnswerSelected(OnDiscard); });
    connect(SendAllAgainBtn, &QPushButton::clicked, this, [this] { AnswerChosen(OnSendAgain); });
    connect(DiscardAllBtn, &QPushButton::clicked, this, [this] { AnswerChosen(OnDiscard); });

    auto* selected = new QHBoxLayout;
    selected->addStretch();
    selected->addWidget(SendAgainBtn);
    selected->addWidget(DiscardBtn);
    auto* all = new QHBoxLayout;
    all->addWidget(new QLabel(QStringLiteral("Отбор:"), AsideBox));
    all->addWidget(ScopeCombo, 1);
    all->addWidget(SendAllAgainBtn);
    all->addWidget(DiscardAllBtn);
    auto* layout = new QVBoxLayout(AsideBox);
    layout->addWidget(AsideView);
    layout->addLayout(selected);
    layout->addLayout(all);
    AsideBox->hide();
}

void TLogFrm::ShowSetAside(TSetAsideModel* model)
{
    // Every connection from the previous model to this window is dropped, so its signals cannot
    // reach a model_ that points elsewhere.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    AsideView->setModel(model);
    if (model) {
        // The model is connected only when it is non-null, because a null model has no signals;
        // SizeColumns and SetAsideCountChanged still run to empty the box.
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    // The first rows of an empty list give the columns their widths.
                    if (last - first + 1 == model_->rowCount())
                        SizeColumns();
                    SetAsideCountChanged();
                });
        // The selection is remembered before the reset and restored after it, because a reset
        // clears the view's current index.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &TLogFrm::RememberSelection);
        connect(model, &QAbstractItemModel::modelReset, this, &TLogFrm::RestoreSelection);
        // The selection model is taken after setModel, because setting a model gives the view a
        // new selection model.
        connect(AsideView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                &TLogFrm::FillScopes);
    }
    SizeColumns();
    SetAsideCountChanged();
}

void TLogFrm::SetAsideCountChanged()
{
    // With no model the count is 0, so the box is hidden and the scopes are emptied.
    const int count = model_ ? model_->rowCount() : 0;
    AsideBox->setTitle(kAsideTitle.arg(count));
    AsideBox->setVisible(count > 0);
    // With rows but no current row the first row is selected, which also fills the scopes through
    // currentRowChanged. When the list empties, FillScopes runs directly because no row change
    // will trigger it.
    if (count > 0 && !AsideView->currentIndex().isValid())
        SelectRow(0);
    else if (count == 0)
        FillScopes();
}

void TLogFrm::RememberSelection()
{
    // The seq identifies the change across the reset, and the row is kept in case that change is
    // gone afterwards.
    selectedSeq_ = SelectedSetAside();
    selectedRow_ = AsideView->currentIndex().row();
}

// The change selected before stays selected; when it was answered, the one that took its
// place (or the last one).
void TLogFrm::RestoreSelection()
{
    // The reset may bring new rows, so the columns are sized again.
    SizeColumns();
    const int count = model_->rowCount();
    int row = model_->RowOf(selectedSeq_);
    // When the change is gone, the same row is kept, clamped to the list: row 4 of a list that
    // shrank to 4 rows becomes row 3, and a remembered -1 becomes 0.
    if (row < 0)
        row = std::min(std::max(selectedRow_, 0), count - 1);
    // An empty list gives min(0, -1) = -1 here, so nothing is selected.
    if (row >= 0)
        SelectRow(row);
    SetAsideCountChanged();
}

void TLogFrm::SelectRow(int row)
{
    // Setting the current index moves the focus row and emits currentRowChanged; selectRow also
    // highlights the whole row.
    AsideView->setCurrentIndex(model_->index(row, 0));
    AsideView->selectRow(row);
}

void TLogFrm::FillScopes()
{
    // The shape of the scope chosen before the refill is taken now, because clear() below loses
    // it.
    const int kind = ScopeBox()->currentIndex() >= 0
        ? ScopeKind(scopes_[static_cast<size_t>(ScopeBox()->currentIndex())])
        : 0;
    const std::vector<TSetAsideScope> scopes =
        model_ ? model_->ScopesOf(AsideView->currentIndex().row()) : std::vector<TSetAsideScope> {};
    scopes_.clear();
    ScopeCombo->clear();
    int chosen = 0;
    for (const TSetAsideScope& scope : scopes) {
        // The new scope with the same shape is chosen, so "its line" stays "its line" when another
        // row is selected. If several match, the last one wins; if none match, the first entry is
        // chosen.
        if (ScopeKind(scope.filter) == kind)
            chosen = ScopeCombo->count();
        ScopeCombo->addItem(scope.text);
        scopes_.push_back(scope.filter);
    }
    // With no scopes the combo has no current item, and ChosenScope then returns an empty filter.
    ScopeCombo->setCurrentIndex(scopes.empty() ? -1 : chosen);
}

void TLogFrm::SizeColumns()
{
    // The numbers narrow, the reason gets the rest of the width.
    for (int column = 0; column < TSetAsideModel::Reason; ++column)
        AsideView->resizeColumnToContents(column);
}

int64_t TLogFrm::SelectedSetAside() const
{
    // The change's seq is kept under Qt::UserRole; with no current row the index is invalid and
    // the empty QVariant converts to 0.
    return AsideView->currentIndex().data(Qt::UserRole).toLongLong();
}

TChangeFilter TLogFrm::ChosenScope() const
{
    const int chosen = ScopeCombo->currentIndex();
    // scopes_ is filled in step with the combo in FillScopes, so the combo's index is also the
    // index into scopes_.
    return chosen >= 0 ? scopes_[static_cast<size_t>(chosen)] : TChangeFilter {};
}

void TLogFrm::AnswerSelected(const std::function<void(const TChangeFilter&)>& answer) const
{
    // Nothing is sent when no change is selected (seq 0) or when no callback has been set.
    if (const int64_t seq = SelectedSetAside(); seq != 0 && answer)
        answer(TChangeFilter::One(seq));
}

void TLogFrm::AnswerChosen(const std::function<void(const TChangeFilter&)>& answer) const
{
    // The whole-list answers need at least one row, so an empty or missing model never passes an
    // empty scope to the callback.
    if (model_ && model_->rowCount() > 0 && answer)
        answer(ChosenScope());
}

QString TLogFrm::SetAsideTitle() const
{
    return AsideBox->title();
}

bool TLogFrm::SetAsideShown() const
{
    // isHidden reports the explicit hide, so the result is correct even while the window itself is
    // not shown.
    return !AsideBox->isHidden();
}

QString TLogFrm::Text() const
{
    return RichEdit1->toPlainText();
}

} // namespace karvel
