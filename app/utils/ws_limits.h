#pragma once
// The one bound on what a WebSocket peer may send this client: a bigger frame or
// message is refused at its header, before its bytes are buffered, and the
// connection is closed with code 1009 (too much data).
#include <QtGlobal>

class QWebSocket;

namespace quma {

inline constexpr qint64 kMaxWebSocketMessageBytes = 1024 * 1024;

void capIncoming(QWebSocket& socket);

} // namespace quma
