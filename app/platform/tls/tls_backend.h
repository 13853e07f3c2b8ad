#pragma once
// Qt's own TLS (the WebSocket client's wss) on the TLS of every https transfer:
// OpenSSL, trusting the system's root certificates. On Windows Qt would take
// Schannel, whose certificate check Wine does not do, and would fetch missing
// roots from Windows Update on a thread of its own; libcurl checks against the
// system's ROOT store as it stands, and so does Qt's OpenSSL backend after this.
#include <QString>

namespace quma::platform {

// Once, after the application object is made and before any TLS socket. Empty
// when done; otherwise why not (wss then fails every opening).
QString useTransferTls();

} // namespace quma::platform
