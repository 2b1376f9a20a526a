/*
 * Describes the ten toolbar buttons: each button's control name, fixed size and compiled-in
 * picture. Lookups go through one table indexed by the button's enum value. The icon resource is
 * registered lazily, on the first call that needs a picture.
 */
#include "app/app_icons.h"

// The pictures are compiled into this static library, which must register them itself.
static void InitIconResource()
{
    // The static initialiser runs the registration exactly once, however many icon calls are made.
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace karvel {

namespace {

struct TButtonRow {
    TToolbarButton button;
    const char* name;
    const char* picture; // resource path, or null for a caption button
};

// A row's position must equal its button's enum value, because Row indexes the table by that
// value.
constexpr std::array<TButtonRow, 10> kButtons = {{
    {TToolbarButton::L1Btn, "L1Btn", ":/icons/line1.png"},
    {TToolbarButton::L2Btn, "L2Btn", ":/icons/line2.png"},
    {TToolbarButton::L3Btn, "L3Btn", ":/icons/line3.png"},
    {TToolbarButton::L4Btn, "L4Btn", ":/icons/line4.png"},
    {TToolbarButton::EditLineBtn, "EditLineBtn", ":/icons/editline.png"},
    {TToolbarButton::ComPortEdBtn, "ComPortEdBtn", ":/icons/comport.png"},
    {TToolbarButton::BitBtn1, "BitBtn1", ":/icons/about.png"},
    {TToolbarButton::NoSoundBtn, "NoSoundBtn", ":/icons/nosound.png"},
    {TToolbarButton::LogBtn, "LogBtn", nullptr},
    {TToolbarButton::ReportBtn, "ReportBtn", ":/icons/report.png"},
}};

const TButtonRow& Row(TToolbarButton button)
{
    // at() throws for a value outside the ten rows instead of reading past the array.
    return kButtons.at(static_cast<size_t>(button));
}

} // namespace

QString ToolbarButtonName(TToolbarButton button)
{
    return QString::fromLatin1(Row(button).name);
}

QSize ToolbarButtonSize(TToolbarButton button)
{
    // Every button is 47 pixels high; only NoSoundBtn is one pixel wider.
    return QSize(button == TToolbarButton::NoSoundBtn ? 58 : 57, 47);
}

QIcon ToolbarIcon(TToolbarButton button)
{
    InitIconResource();
    const char* picture = Row(button).picture;
    // A button without a picture, such as LogBtn, gets a null icon.
    return picture ? QIcon(QString::fromLatin1(picture)) : QIcon();
}

QIcon ToolbarIcon(const QString& controlName)
{
    // The control name must match exactly; an unknown name gives a null icon.
    for (const TButtonRow& row : kButtons)
        if (controlName == QLatin1String(row.name))
            return ToolbarIcon(row.button);
    return QIcon();
}

QPixmap AboutPicture()
{
    InitIconResource();
    return QPixmap(QStringLiteral(":/icons/about-picture.png"));
}

} // namespace karvel
