/*
 * Reads one group of store values into a name-sorted map and compares two such maps. StoreValues
 * is called before and after an editor runs, and StoreDifference turns the keys that changed,
 * appeared or vanished into two parallel "name=value; ..." texts.
 */
#include "app/store_changes.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

namespace karvel {

std::map<QString, QString> StoreValues(const QString& storePath, TStoreGroup group)
{
    std::map<QString, QString> values;
    try {
        const TConfigStore store(storePath);
        // Numbers are dwords in the store, product names strings.
        const auto keep = [&](const QString& key, const QString& prefix, const QString& name,
                              bool text = false) {
            // Absent values are left out of the map, so a value the editor creates shows as
            // changed from an empty text.
            if (store.ValueExists(key, name))
                values[prefix + u'/' + name] = text ? store.ReadString(key, name)
                                                    : QString::number(store.ReadInteger(key, name));
        };
        for (int line = 1; line <= kLines; ++line) {
            const QString prefix = QStringLiteral("Line%1").arg(line);
            if (group == TStoreGroup::PortSettings) {
                // The port settings live under one key, not per line, so every name gets the fixed
                // PortParam prefix and the per-line prefix is not used.
                keep(kPortParamKey, QStringLiteral("PortParam"), PortLValue(line));
                keep(kPortParamKey, QStringLiteral("PortParam"), SpeedLValue(line));
                continue;
            }
            keep(LineKey(line), prefix, kTerminalTypeValue);
            // Each line is read for slots 1 to 30, the network number and product name of each.
            for (int slot = 1; slot <= 30; ++slot) {
                keep(LineKey(line), prefix, NetNumValue(slot));
                keep(LineKey(line), prefix, NamePValue(slot), true);
            }
        }
    } catch (const TStepError&) {
        // Entries read before the failure are dropped too, so a half-read store never yields a
        // partial comparison.
        values.clear(); // a store that cannot be read: nothing to compare
    }
    return values;
}

std::pair<std::string, std::string> StoreDifference(const std::map<QString, QString>& before,
                                                    const std::map<QString, QString>& after)
{
    std::map<QString, std::pair<QString, QString>> differ;
    // Before {NetNum1=5, NetNum2=7} and after {NetNum1=6, NetNum3=2} give NetNum1 5 to 6, NetNum2
    // 7 to empty, and NetNum3 empty to 2.
    for (const auto& [name, value] : before)
        if (const auto it = after.find(name); it == after.end() || it->second != value)
            differ[name] = {value, it == after.end() ? QString() : it->second};
    for (const auto& [name, value] : after)
        if (!before.contains(name))
            differ[name] = {QString(), value};
    QString was;
    QString now;
    // The map sorts by QString order, so "Line1/NetNum10" comes before "Line1/NetNum2". Both texts
    // use the same separator and order, so their entries line up one for one.
    for (const auto& [name, values] : differ) {
        const QString separator = was.isEmpty() ? QString() : QStringLiteral("; ");
        was += separator + name + u'=' + values.first;
        now += separator + name + u'=' + values.second;
    }
    return {was.toStdString(), now.toStdString()};
}

} // namespace karvel
