/*
 * Bounds frames and whole messages alike, since many small frames can form one message.
 */
#include "utils/ws_limits.h"

#include <QWebSocket>

namespace quma {

void capIncoming(QWebSocket& socket)
{
    socket.setMaxAllowedIncomingFrameSize(quint64(kMaxWebSocketMessageBytes));
    socket.setMaxAllowedIncomingMessageSize(quint64(kMaxWebSocketMessageBytes));
}

} // namespace quma
