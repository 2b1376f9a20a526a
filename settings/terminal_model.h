#pragma once
// The model of a line's terminals. Inside the program it is this enum; the store keeps it
// as the bool "TerminalType" (true: KR-100) and the terminal objects and the dosing window
// take it as sTypeMeh (true: KR-200). Both are converted here and nowhere else.

#include <cstdint>

namespace karvel {

enum class TTerminalModel : uint8_t { Kr200, Kr100 };

// The store's TerminalType value.
constexpr TTerminalModel TerminalModelOfStore(bool terminalType)
{
    return terminalType ? TTerminalModel::Kr100 : TTerminalModel::Kr200;
}
constexpr bool StoreTerminalType(TTerminalModel model)
{
    return model == TTerminalModel::Kr100;
}

// sTypeMeh of the terminal objects and the dosing parameters window.
constexpr bool STypeMeh(TTerminalModel model)
{
    return model == TTerminalModel::Kr200;
}

} // namespace karvel
