/*
 * Builds the modal About dialog from a heading panel, a framed notes box, a hidden folder label
 * and an OK button, each built by a local helper. Every label goes through Text, which gives it an
 * object name. The constructor fixes the dialog to its size hint and centres it on its screen.
 * ShowProgramDir fills and shows the folder label after construction, then fixes the size again so
 * the dialog grows to fit it.
 */
#include "app/about_box.h"

#include "app/app_icons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace karvel {

namespace {

// Creates a label owned by parent and sets the object name through which styles or lookups can
// reach it; every label of the dialog is made here.
QLabel* Text(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Picture, title, product and version, side by side.
QWidget* Heading(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setPixmap(AboutPicture());
    picture->setFixedSize(68, 68);
    picture->setFrameShape(QFrame::Panel);
    picture->setFrameShadow(QFrame::Sunken);
    picture->setAlignment(Qt::AlignCenter);

    QLabel* title =
        Text(QStringLiteral("ProductName"), QStringLiteral("Автоматизированный учет"), panel);
    // Starts from the label's own font so the family is kept and only weight and size change: a
    // 9-point default becomes 11 points.
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title->setFont(bold);

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(
        Text(QStringLiteral("VersionLabel"), QStringLiteral("Версия ПО:"), panel));
    versionRow->addWidget(Text(QStringLiteral("Version"), TAboutBox::kVersion, panel));
    // The stretch keeps the caption and the version packed to the left instead of spread over the
    // row.
    versionRow->addStretch();

    auto* texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(Text(QStringLiteral("Product"), QStringLiteral("Весы \"KARVEL\""), panel));
    texts->addLayout(versionRow);
    texts->addStretch();

    // The row is the panel's own layout; zero margins let the heading line up with the notes box
    // and the button below.
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    // Top alignment keeps the picture at the top when the text column is taller than 68 pixels.
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addSpacing(8);
    // Stretch factor 1 gives all spare width to the text column, while the picture keeps its fixed
    // 68 by 68 size.
    row->addLayout(texts, 1);
    return panel;
}

QWidget* Notes(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Sunken);
    auto* column = new QVBoxLayout(box);
    QLabel* note =
        Text(QStringLiteral("Comments"),
             QStringLiteral("Осуществляется полная поддержка только для версии ПО терминала:\n"
                            "KR-100 — версия 3.x\n"
                            "KR-200 — версия 1.x"),
             box);
    column->addWidget(note);
    column->addSpacing(6);
    column->addWidget(
        Text(QStringLiteral("Copyright"),
             QStringLiteral("Разработчик: Vistam\n"
                            "По вопросам поддержки обращайтесь к поставщику системы."),
             box));
    return box;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    // accept closes the modal dialog with the Accepted result.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* column = new QVBoxLayout(this);
    column->addWidget(Heading(this));
    column->addWidget(Notes(this));
    // Created empty and hidden, so the size hint taken below leaves no room for it until
    // ShowProgramDir fills it.
    programDir_ = Text(QStringLiteral("ProgramDir"), QString(), this);
    // Lets a long text break at spaces instead of widening the fixed-size window.
    programDir_->setWordWrap(true);
    programDir_->hide();
    column->addWidget(programDir_);
    column->addWidget(ok, 0, Qt::AlignHCenter);

    // A fixed border: the window cannot be resized.
    setFixedSize(sizeHint());
    // screen() can return null, and then the window keeps its default position. Otherwise the
    // centres are matched: a 400 by 300 dialog on a 1920 by 1040 area moves to (760, 370).
    if (const QScreen* where = screen())
        move(where->availableGeometry().center() - rect().center());
}

void TAboutBox::ShowProgramDir(const QString& dir, const QString& note)
{
    // An empty note gives the default caption with the folder. A non-empty note replaces the whole
    // text, and dir is then not shown.
    programDir_->setText(note.isEmpty() ? QStringLiteral("Папка программы: %1").arg(dir) : note);
    programDir_->show();
    // The size fixed in the constructor left the hidden label out; taking the hint again makes
    // room for its text.
    setFixedSize(sizeHint());
}

} // namespace karvel
