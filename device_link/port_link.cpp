/*
 * Stores a port's byte receiver with its destruction callback, which the destructor runs so the
 * receiver forgets the port.
 */
#include "device_link/port_link.h"

#include <utility>

namespace karvel {

TPortLink::~TPortLink()
{
    if (onDestroyed_)
        onDestroyed_();
}

void TPortLink::SetOnReadPacket(TReadPacketEvent handler, std::function<void()> onPortDestroyed)
{
    onReadPacket_ = std::move(handler);
    onDestroyed_ = std::move(onPortDestroyed);
}

void TPortLink::ClearOnReadPacket()
{
    onReadPacket_ = nullptr;
    onDestroyed_ = nullptr;
}

} // namespace karvel
