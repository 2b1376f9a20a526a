/*
 * Reads and writes the Control key: the accounting server's name value, the administrator password
 * kept scrambled by CryptPsw, the station UUID and the ledger retention in years. Every function
 * that writes also flushes before it returns.
 */
#include "settings/control_settings.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/crypt_psw.h"

#include <QUuid>

#include <algorithm>

namespace karvel {

void WriteControlDefaults(TConfigStore& store)
{
    store.WriteString(kControlKey, kNameValue, kDefaultProgId);
    store.WriteString(kControlKey, kPasswordValue, CryptPsw(kDefaultPassword));
    store.Flush();
}

void WriteAdminPassword(TConfigStore& store, const QString& password)
{
    // The defaults are written only when the Control key has no values at all, so an existing name
    // value is kept.
    if (!store.KeyExists(kControlKey))
        WriteControlDefaults(store);
    store.WriteString(kControlKey, kPasswordValue, CryptPsw(password));
    store.Flush();
}

TControlSettings LoadControl(TConfigStore& store)
{
    TControlSettings settings;
    settings.progId = store.ReadString(kControlKey, kNameValue);
    // CryptPsw undoes its own scrambling, so the stored text comes back in clear; a missing
    // password reads as an empty string and stays empty.
    settings.adminPassword = CryptPsw(store.ReadString(kControlKey, kPasswordValue));
    settings.stationId = ReadOrCreateStationId(store);
    // A store of an older version has no such value: everything is kept.
    if (store.ValueExists(kControlKey, kLedgerKeepYearsValue))
        settings.ledgerKeepYears =
            std::max(0, store.ReadInteger(kControlKey, kLedgerKeepYearsValue));
    return settings;
}

QString ReadOrCreateStationId(TConfigStore& store)
{
    QString id = store.ReadString(kControlKey, kStationIdValue);
    // An empty or malformed value parses as the null UUID and is replaced. The new one is written
    // without braces and flushed at once.
    if (!QUuid::fromString(id).isNull())
        return id;
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    store.WriteString(kControlKey, kStationIdValue, id);
    store.Flush();
    return id;
}

} // namespace karvel
