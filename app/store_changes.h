#pragma once
// What an editor changed in the store, for the operator trail: the values of the line
// composition (each line's model, network numbers and products) or of the communication
// parameters (each line's port and speed) read before and after the editor ran, and the
// ones that differ as "Line2/NetNum3=5; ..." texts.

#include <QString>

#include <map>
#include <string>
#include <utility>

namespace karvel {

enum class TStoreGroup { LineComposition, PortSettings };

// The group's values ("Line1/NetNum1" -> "5"); empty when the store cannot be read.
std::map<QString, QString> StoreValues(const QString& storePath, TStoreGroup group);
// The values that differ: before and after, each "name=value; ...", in name order.
std::pair<std::string, std::string> StoreDifference(const std::map<QString, QString>& before,
                                                    const std::map<QString, QString>& after);

} // namespace karvel
