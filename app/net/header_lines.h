#pragma once
// The checks on header lines that the client writes itself (the transfer engine's
// requests, the WebSocket opening) and the form in which a peer's or a caller's
// bytes appear in a log line.
#include <QByteArrayView>
#include <QString>

namespace quma::net {

// CR, LF or NUL: a header holding one would end its line early (curl ends a line at
// its first NUL) and send the rest as lines, or a request, of its own.
bool breaksALine(QByteArrayView text);

// At most max bytes of text, each one outside printable ASCII shown as '?'.
QString printable(QByteArrayView text, qsizetype max);

} // namespace quma::net
