/*
 * Runs the dosing-parameters window: six caption, edit and unit rows placed by absolute geometry,
 * two buttons and a status line. ParamRequested notes a read request. When the record arrives,
 * Show resolves it through TDozRequests and queues it; unless a presentation is already running,
 * it then shows each queued arrival modally in turn. The write button converts the edited texts
 * with the terminal's divisor and stores the raw values in that terminal's record. It then records
 * the write command and passes the rows as shown and as written to OnWriteDoz.
 */
#include "dialogs/doz_struct_par.h"

#include "line/line_poller.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace karvel {

namespace {

// One row: caption, unit, and the row's top edge in group-box pixels.
struct TRowDesign {
    const char* caption;
    const char* unit;
    int y;
};

// Captions 1..6 as they read before the first InitBerorShow.
const TRowDesign kRows[kDozRows] = {
    {"Вес разового отвеса", "кг", 16},
    {"Время выдержки веса перед фиксацией показаний", "сек", 48},
    {"Время открытого состояния нижней заслонки", "сек", 82},
    {"Пороговый вес пустого бункера", "кг", 112},
    {"Величина заданной производительности", "т/ч", 147},
    {"Величина ограниченной дозы", "т", 187},
};

// Per-model texts: the six edit tooltips and the replacement captions for rows 3 and 5 (indices 2
// and 4).
struct TModelTexts {
    std::array<const char*, kDozRows> tips;
    const char* label3;
    const char* label5;
};

const TModelTexts kKr200 = {{"SEL_8.3", "SEL_8.17", "SEL_8.12", "SEL_8.10", "SEL_8.7", "SEL_8.2"},
                            "Максимально разрешенное время выгрузки",
                            "Ограничение по проиводительности весов"};
const TModelTexts kKr100 = {{"SEL_8.3", "SEL_8.4", "SEL_8.5", "SEL_8.2", "SEL_8.6", "SEL_8.9"},
                            "Время открытого состояния нижней заслонки",
                            "Величина заданной проиводительности"};

constexpr int kCaptionX = 11;
constexpr int kEditX = 453;
constexpr int kEditWidth = 121;
constexpr int kUnitX = 589;
constexpr int kRowHeight = 27;

} // namespace

TDozStructPar::TDozStructPar(TLineLookup lines, QWidget* parent)
    : QDialog(parent), lines_(std::move(lines))
{
    setWindowTitle(
        QStringLiteral("Насторойки параметров перевешивания. (Десятичный разделитель - \" . \")"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    move(174, 156);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* box = new QGroupBox(QStringLiteral("Весы"), this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    box->setFixedSize(617, 270);
    layout->addWidget(box);
    BuildRows(box);
    BuildButtons(box);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(status);
    statusPanel_->setMinimumWidth(50);
    status->addWidget(statusPanel_, 1);
    layout->addWidget(status);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TDozStructPar::~TDozStructPar() = default;

void TDozStructPar::BuildRows(QWidget* box)
{
    QFont captionFont(QStringLiteral("Times New Roman"));
    captionFont.setPixelSize(19);
    for (int row = 0; row < kDozRows; ++row) {
        const TRowDesign& design = kRows[row];
        auto* caption = new QLabel(QString::fromUtf8(design.caption), box);
        caption->setObjectName(QStringLiteral("Label%1").arg(row + 1));
        caption->setFont(captionFont);
        // The caption ends 6 px short of the edit, so it is 453 - 11 - 6 = 436 px wide.
        caption->setGeometry(kCaptionX, design.y, kEditX - kCaptionX - 6, kRowHeight);
        auto* edit = new QLineEdit(box);
        edit->setObjectName(QStringLiteral("Edit%1").arg(row + 1));
        // The edit sits 2 px below the row top and is 23 px high, inside the 27 px row.
        edit->setGeometry(kEditX, design.y + 2, kEditWidth, 23);
        auto* unit = new QLabel(QString::fromUtf8(design.unit), box);
        // Unit labels are Label7..Label12, numbered after the captions Label1..Label6.
        unit->setObjectName(QStringLiteral("Label%1").arg(row + 7));
        unit->setGeometry(kUnitX, design.y, 26, kRowHeight);
        captions_[static_cast<size_t>(row)] = caption;
        edits_[static_cast<size_t>(row)] = edit;
    }
}

void TDozStructPar::BuildButtons(QWidget* box)
{
    writeBtn_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                QStringLiteral("Записаь параметры"), box);
    writeBtn_->setObjectName(QStringLiteral("BitBtn1"));
    writeBtn_->setGeometry(11, 237, 198, 25);
    writeBtn_->setDefault(true);
    connect(writeBtn_, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    cancelBtn_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                 QStringLiteral("Отмена"), box);
    cancelBtn_->setObjectName(QStringLiteral("BitBtn2"));
    cancelBtn_->setGeometry(232, 237, 197, 25);
    // Enter in an edit therefore goes to the write button, the only default.
    cancelBtn_->setAutoDefault(false);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
}

void TDozStructPar::InitBerorShow(bool sTypeMeh)
{
    const TModelTexts& texts = sTypeMeh ? kKr200 : kKr100;
    for (int row = 0; row < kDozRows; ++row)
        edits_[static_cast<size_t>(row)]->setToolTip(
            QString::fromLatin1(texts.tips[static_cast<size_t>(row)]));
    captions_[2]->setText(QString::fromUtf8(texts.label3));
    captions_[4]->setText(QString::fromUtf8(texts.label5));
}

void TDozStructPar::ParamRequested(int line, uint16_t externNum, bool sTypeMeh)
{
    // The line is recorded before any answer comes; Present overwrites it with the resolved line.
    tecLine_ = static_cast<uint16_t>(line);
    InitBerorShow(sTypeMeh);
    requests_.Note(line, externNum);
}

bool TDozStructPar::Show(uint8_t pos, uint8_t eNum, const TDosageStructure& dosageStructure)
{
    // An arrival that cannot be attributed is dropped before queueing and is never shown.
    const TDozSource source = requests_.Take(eNum, dosageStructure, lines_);
    if (!source.terminal)
        return false;
    // The record is copied into the queue, so the values shown are the ones that arrived.
    waiting_.push_back({source, pos, dosageStructure});
    // A call made while exec() below runs its event loop only queues; the outer loop shows that
    // arrival after the current window closes.
    if (open_)
        return true;
    open_ = true;
    while (!waiting_.empty()) {
        // Copied before the erase, which would otherwise invalidate the reference from front().
        const TArrival arrival = waiting_.front();
        waiting_.erase(waiting_.begin());
        // Each Present blocks in exec() until the operator closes the window, so arrivals are
        // shown one at a time in order.
        Present(arrival);
    }
    open_ = false;
    return true;
}

void TDozStructPar::Present(const TArrival& arrival)
{
    // Set before exec() so that BitBtn1Click, run from inside the event loop, finds the terminal.
    source_ = arrival.source;
    tecLine_ = static_cast<uint16_t>(source_.line);
    tecDoz_ = source_.terminal->ExternNum;
    // The captions follow the terminal the values came from, whichever line asked last.
    InitBerorShow(source_.terminal->TypeWMeh);
    const TDozTexts texts = DozTexts(arrival.values, arrival.pos);
    // Kept to report the values as received alongside the values written.
    shown_ = texts;
    for (int row = 0; row < kDozRows; ++row)
        edits_[static_cast<size_t>(row)]->setText(texts[static_cast<size_t>(row)]);
    // Clears a message left by a failed conversion in an earlier window.
    statusPanel_->clear();
    exec();
    // Cleared after closing, so a click with no window presented finds no terminal.
    source_ = {};
}

bool TDozStructPar::BitBtn1Click()
{
    TDozTexts texts;
    for (int row = 0; row < kDozRows; ++row)
        texts[static_cast<size_t>(row)] = edits_[static_cast<size_t>(row)]->text();
    TMain_Karvel* terminal = source_.terminal;
    // The divisor the terminal object read the weights with: 1 before its first weight
    // answer, never 0 and never cut to 16 bits.
    const double divisor = (terminal && terminal->DelDecPoint != 0) ? terminal->DelDecPoint : 1;
    const TDozConversion conversion = ConvertDozTexts(texts, divisor);
    // The window stays open with the conversion's message, so the operator can correct the rows.
    if (!conversion.Ok()) {
        statusPanel_->setText(conversion.message);
        return false;
    }
    statusPanel_->clear();
    // No arrival is being presented: the rows convert, but nothing is written.
    if (!terminal)
        return false;
    // The terminal's record takes the converted integers before the write command is recorded.
    StoreDozRaw(terminal->DosageStructure, conversion.raw);
    terminal->Command_WriteDoz();
    if (OnWriteDoz) {
        // Joins the rows as "1=12.5; 2=3; ...", with each text trimmed.
        auto rows = [](const TDozTexts& values) {
            std::string text;
            for (size_t row = 0; row < values.size(); ++row)
                text += (row ? "; " : "") + std::to_string(row + 1) + "=" +
                    values[row].trimmed().toStdString();
            return text;
        };
        // A nonzero tag from the callback marks the recorded command; 0 leaves it untagged.
        if (const uint64_t tag = OnWriteDoz(source_.line, *terminal, rows(shown_), rows(texts)))
            terminal->TagCommand(tag);
    }
    accept();
    return true;
}

QString TDozStructPar::StatusText() const
{
    return statusPanel_->text();
}

bool ParamBtnClick(TDozStructPar& window, TLinePoller& poller, int line, bool kr200)
{
    // Only the selected tab's terminal is used; its ExternNum becomes the pending position.
    TMain_Karvel* terminal = poller.SelectedTerminal();
    if (!terminal)
        return false;
    window.ParamRequested(line, terminal->ExternNum, kr200);
    // The request is noted before the read command is issued; the return value is the poller's
    // answer to that command.
    return poller.Command(TLineCommand::ReadDoz);
}

} // namespace karvel
