/*
 * Builds and drives the window of one line. The constructor lays out a tab bar coloured by
 * terminal state, three command buttons, six counter fields, a hopper picture with four flow
 * animations and the model menus. Follow then connects the line's signals to the Show* methods and
 * applies the line's present state once. Operator actions go back to the line as Select or Command
 * calls. Counters and hopper are not repainted on every Written signal: Written subscribes the
 * window to the shared screen tick, and ShowWritten copies everything at once and unsubscribes.
 * The destructor unsubscribes so the tick never calls a destroyed window.
 */
#include "line/line_window.h"

#include "line/animate_widget.h"
#include "line/hopper_widget.h"
#include "line/show_message.h"
#include "line/state_tab_bar.h"
#include "line/value_label.h"

#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QVBoxLayout>

namespace karvel {

namespace {

// Width of the central widget and the tab bar; the command box inside it spans x 8 to 473.
constexpr int kClientWidth = 481;
// The tab bar takes the top 22 pixels and the command box starts at y 24 with height 217, ending
// at 241 inside this height.
constexpr int kTabAreaHeight = 245; // above the status bar
const QColor kMaroon(128, 0, 0);
const QColor kAqua(0, 255, 255);

// The size is set in pixels, not points, so the fixed geometry below fits the text; the style hint
// picks a serif face when the named family is missing.
QFont TimesBold(int pixels)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// One counter row; an empty unit gives an empty tooltip, not a missing one.
struct ValueRow {
    const char* caption;
    const char* unit; // tooltip, empty for none
};

// The six counters in the order of TSlotDisplay::CountText.
constexpr ValueRow kValueRows[6] = {
    {"Cуммарный вес", "КГ"},       {"Кол-во отвесов", ""}, {"Вес последней порции", "КГ"},
    {"Производительность", "Т/Ч"}, {"Время цикла", "СЕК"}, {"Ограниченная сумма", "КГ"},
};

// One push button of the command box: its caption, its horizontal place and width in the box, its
// text colour and the member its click calls.
struct CommandButton {
    const char* caption;
    int x, width;
    QColor colour;
    void (TFormLine::*click)();
};

} // namespace

// Every widget is created with a parent, so Qt deletes it with the window.
TFormLine::TFormLine(TLine& line, QWidget* parent) : QMainWindow(parent), line_(line)
{
    const TLineTraits& traits = line_.Traits();
    setWindowTitle(QString::fromUtf8(traits.caption));
    setObjectName(QStringLiteral("TFormLine%1").arg(traits.number));
    auto* central = new QWidget(this);
    // The window's size follows from this fixed size plus the menu bar and status bar.
    central->setFixedSize(kClientWidth, kTabAreaHeight);
    setCentralWidget(central);

    tabs_ = new TStateTabBar(central);
    tabs_->setGeometry(0, 0, kClientWidth, 22);
    auto* groupBox1 = BuildCommandButtons(central);
    // The counters' box and the hopper's box are children of the command box, side by side above
    // the buttons, which stand at y 176.
    groupBox2_ = new QGroupBox(groupBox1);
    groupBox2_->setGeometry(176, 0, 289, 169);
    BuildValueFields(groupBox2_);
    auto* groupBox3 = new QGroupBox(groupBox1);
    groupBox3->setGeometry(0, 0, 177, 169);
    BuildHopper(groupBox3);
    BuildMenus();

    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    statusBar()->setSizeGripEnabled(false);
    move(traits.left, traits.top);
    // A state without a colour of its own falls back to the palette's button colour, which
    // TabStateColour also takes from this window's palette.
    tabs_->SetTabColour(
        [this](int index) { return TabStateColour(line_.TabState(index), palette()); });
    // Follow comes last, once every widget it connects to or fills exists.
    Follow();
}

TFormLine::~TFormLine()
{
    TScreenTick::Unsubscribe(this);
}

// The window shows the line as it stands now and then as it changes.
void TFormLine::Follow()
{
    // Clicking a tab selects that terminal in the line; ShowTabs blocks this signal, so its own
    // changes are not sent back.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { line_.Select(index); });
    connect(&line_, &TLine::TabsChanged, this, &TFormLine::ShowTabs);
    // A state change alters only tab colours, so a repaint is enough.
    connect(&line_, &TLine::TabStatesChanged, tabs_, qOverload<>(&QWidget::update));
    connect(&line_, &TLine::GroupCaptionChanged, groupBox2_, &QGroupBox::setTitle);
    connect(&line_, &TLine::ModelChanged, this, &TFormLine::ShowModel);
    connect(&line_, &TLine::StatusChanged, status_, &QLabel::setText);
    connect(&line_, &TLine::ShownChanged, this, &TFormLine::ShowShown);
    connect(&line_, &TLine::Message, this,
            [this](const QString& text) { karvel::ShowMessage(this, text); });
    connect(&line_, &TLine::Written, this, &TFormLine::Written);
    // The present state is applied after connecting, so a change made between reading and
    // connecting is not lost.
    ShowTabs();
    groupBox2_->setTitle(line_.GroupCaption());
    // With no model known yet, neither menu is hidden, so both stay shown until ModelChanged.
    if (const auto model = line_.Model())
        ShowModel(*model);
    status_->setText(line_.StatusText());
    // Also clears any tick subscription left from before.
    ShowWritten();
    if (line_.Shown())
        show();
}

QGroupBox* TFormLine::BuildCommandButtons(QWidget* parent)
{
    auto* box = new QGroupBox(parent);
    box->setGeometry(8, 24, 465, 217);
    // Start spans x 8 to 137, Stop 136 to 265 and Parameters 264 to 457, all 33 high at y 176.
    const CommandButton buttons[] = {
        {"Старт", 8, 129, QColor(0, 128, 0), &TFormLine::StartBtnClick},
        {"Стоп", 136, 129, kMaroon, &TFormLine::StopBtnClick},
        {"Параметры", 264, 193, QColor(0, 0, 255), &TFormLine::ParamBtnClick},
    };
    for (const CommandButton& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), box);
        button->setGeometry(b.x, 176, b.width, 33);
        button->setFont(TimesBold(16));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, b.colour);
        button->setPalette(palette);
        connect(button, &QPushButton::clicked, this, b.click);
    }
    return box;
}

void TFormLine::BuildValueFields(QGroupBox* box)
{
    for (int row = 0; row < 6; ++row) {
        const ValueRow& r = kValueRows[row];
        // Rows are 24 pixels apart: row 0 at y 16, row 5 at y 136, whose bottom at 156 stays
        // inside the box's 169.
        const int y = 16 + 24 * row;
        auto* caption = new QLabel(QString::fromUtf8(r.caption), box);
        caption->setGeometry(8, y, 156, 20);
        caption->setFont(TimesBold(15));
        auto* value = new TValueLabel(line_.Values().CountText(TSlotDisplay::CountText(row)), box);
        value->setGeometry(166, y, 114, 20);
        value->setFont(TimesBold(15));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        const QString unit = QString::fromUtf8(r.unit);
        // The caption always carries the unit as tooltip; the value field only when the line's
        // traits ask for it.
        caption->setToolTip(unit);
        if (line_.Traits().valueTooltips)
            value->setToolTip(unit);
        // The array index equals the row and so the CountText value; ValueText and ShowWritten
        // rely on this.
        values_[static_cast<size_t>(row)] = value;
    }
}

void TFormLine::BuildHopper(QGroupBox* box)
{
    hopper_ = new THopperWidget(box);
    hopper_->setGeometry(24, 32, 137, 105);
    hopper_->SetShiftUpDown(5);
    hopper_->SetShiftLeftRight(5);
    hopper_->SetProportion(50);
    hopper_->SetKonusnost(10);
    // Only the caption comes from the line; the other hopper settings are the same for every line.
    hopper_->SetCaption(line_.Values().HopperCaption());
    hopper_->SetOpenClose(false);
    hopper_->SetLamplight(false);
    hopper_->SetRadiusC(20);
    hopper_->SetIsEmpty(false);
    hopper_->SetIsAlert(false);
    hopper_->SetTextSize(14);
    hopper_->SetColor(kAqua);
    hopper_->SetTextBordColor(kAqua);
    // Above the hopper (loading), below it (unloading), and the two beside the outlet.
    const QPoint places[4] = {{84, 16}, {84, 136}, {68, 136}, {100, 136}};
    for (size_t i = 0; i < animations_.size(); ++i) {
        animations_[i] = new TAnimateWidget(box);
        animations_[i]->setGeometry(places[i].x(), places[i].y(), TAnimateWidget::kSide,
                                    TAnimateWidget::kSide);
        // Visibility is not set here; ShowWritten sets it from Follow before the window is first
        // shown.
        animations_[i]->SetActive(line_.Values().AnimationActive(TSlotDisplay::Animation(i)));
    }
}

void TFormLine::BuildMenus()
{
    struct Item {
        const char* caption;
        TLineCommand command;
    };
    QMenu* n1 = menuBar()->addMenu(QStringLiteral("Доп. команда"));
    n1->addAction(QStringLiteral("Открытие на проход продукта"), this, &TFormLine::ProductPass);

    // The two model menus are shown or hidden by ShowModel; the first menu is always shown.
    kr200Menu_ = menuBar()->addMenu(QStringLiteral("Доп. команды KR-200"));
    const Item kr200Items[] = {
        {"Блокировка цикла загрузки", TLineCommand::Pause},
        {line_.Traits().releaseCaption, TLineCommand::ResPause},
        {"Сброс цикла", TLineCommand::ResCicle},
        {"Выключить пополнение", TLineCommand::ResPopoln},
        {"Обнулить сменные счетчики", TLineCommand::ZerCounters},
        {"Сброс ошибки", TLineCommand::ResErrors},
    };
    for (const Item& item : kr200Items) {
        // The command is copied into the lambda so each action sends its own item's command.
        const TLineCommand command = item.command;
        kr200Menu_->addAction(QString::fromUtf8(item.caption), this,
                              [this, command] { Command(command); });
    }
    kr100Menu_ = menuBar()->addMenu(QStringLiteral("Доп. KR-100"));
    // The older model resets its current cycle on the block command.
    kr100Menu_->addAction(QStringLiteral("Сброс текущего цикла"), this,
                          [this] { Command(TLineCommand::Pause); });
}

void TFormLine::Command(TLineCommand command)
{
    line_.Command(command);
}

void TFormLine::StartBtnClick()
{
    Command(TLineCommand::Start);
}

void TFormLine::StopBtnClick()
{
    Command(TLineCommand::Stop);
}

// Nothing happens without a selected terminal or when AskProductPass is unset or refuses.
void TFormLine::ProductPass()
{
    if (line_.SelectedTerminal() == nullptr)
        return;
    if (AskProductPass && AskProductPass(this))
        line_.Command(TLineCommand::Prohod, true);
}

// A line whose model the store never named has KR-200 terminals.
void TFormLine::ParamBtnClick()
{
    // The terminal is read only to check that one is selected.
    const TMain_Karvel* terminal = line_.SelectedTerminal();
    if (terminal == nullptr)
        return;
    if (ParamRequested)
        ParamRequested(line_.Number(), static_cast<uint16_t>(line_.Selected()),
                       STypeMeh(line_.Model().value_or(TTerminalModel::Kr200)));
    // The parameters are read from the terminal even when ParamRequested is unset.
    line_.Command(TLineCommand::ReadDoz);
}

bool TFormLine::ModelMenuShown(TTerminalModel model) const
{
    // Kr100 asks about its own menu; any other model asks about the KR-200 menu.
    return (model == TTerminalModel::Kr100 ? kr100Menu_ : kr200Menu_)->menuAction()->isVisible();
}

QString TFormLine::StatusText() const
{
    return status_->text();
}

QString TFormLine::ValueText(TSlotDisplay::CountText field) const
{
    return values_[field]->text();
}

QString TFormLine::GroupCaption() const
{
    return groupBox2_->title();
}

// ---- what the line shows -------------------------------------------------------------

void TFormLine::ShowTabs()
{
    const QSignalBlocker quiet(tabs_); // the line chose the selection itself
    const QStringList& captions = line_.Tabs();
    // The tabs are rebuilt only when count or captions differ; otherwise only the selection and
    // colours are refreshed.
    bool same = tabs_->count() == captions.size();
    for (int i = 0; same && i < captions.size(); ++i)
        same = tabs_->tabText(i) == captions[i];
    if (!same) {
        while (tabs_->count() > 0)
            tabs_->removeTab(tabs_->count() - 1);
        for (const QString& caption : captions)
            tabs_->addTab(caption);
    }
    tabs_->setCurrentIndex(line_.Selected());
    // Colours may have changed even when captions did not.
    tabs_->update();
}

void TFormLine::ShowModel(TTerminalModel model)
{
    kr200Menu_->menuAction()->setVisible(model == TTerminalModel::Kr200);
    kr100Menu_->menuAction()->setVisible(model == TTerminalModel::Kr100);
}

void TFormLine::ShowShown(bool shown)
{
    if (shown)
        show();
    else
        hide();
}

// A change shows at the screen's next tick, with everything written until then.
void TFormLine::Written()
{
    // Repeated writes before the next tick add nothing: with five writes in one interval,
    // ShowWritten runs once and shows the last values.
    if (!TScreenTick::Subscribed(this))
        TScreenTick::Subscribe(this, [this] { ShowWritten(); });
}

// The controls themselves leave a value they already show alone.
void TFormLine::ShowWritten()
{
    // Unsubscribing first makes each subscription serve one batch; a write during the following
    // steps subscribes again for the next tick.
    TScreenTick::Unsubscribe(this);
    const TLineDisplay& shown = line_.Values();
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i]->SetValue(shown.CountText(TSlotDisplay::CountText(i)));
    // The gate state is applied together with the caption, in the same pass as the counters.
    hopper_->UpdateCaptionAndGate(shown.HopperCaption(), shown.HopperOpen());
    for (size_t i = 0; i < animations_.size(); ++i) {
        const auto animation = TSlotDisplay::Animation(i);
        animations_[i]->SetActive(shown.AnimationActive(animation));
        // Each of the four animations is shown or hidden by the line on each pass, not only
        // started or stopped.
        animations_[i]->setVisible(shown.AnimationVisible(animation));
    }
}

} // namespace karvel
