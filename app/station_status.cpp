/*
 * Set reports whether storing a fact changed AccountingText, which returns the first non-empty
 * fact in enum order. So a fact set behind one that still holds reports false.
 */
#include "app/station_status.h"

namespace karvel {

bool TStationStatus::Set(TFact fact, const QString& text)
{
    const QString before = AccountingText();
    facts_[fact] = text;
    return AccountingText() != before;
}

QString TStationStatus::AccountingText() const
{
    for (const QString& text : facts_)
        if (!text.isEmpty())
            return text;
    return QString();
}

bool TStationStatus::SetSoundFailure(const QString& text)
{
    if (sound_ == text)
        return false;
    sound_ = text;
    return true;
}

} // namespace karvel
