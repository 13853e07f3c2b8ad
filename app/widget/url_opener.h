#pragma once
// Opens a web address in the system browser. The opener is replaceable so that
// tests can record what would have been opened instead of starting a browser.
#include <QUrl>
#include <functional>

namespace quma {

using UrlOpener = std::function<bool(const QUrl& url)>;

// An http or https address with a host: the only kind of address the client
// opens, so that a stored or served text never starts a file or a program.
bool isWebAddress(const QUrl& url);
// True when the address was handed to the browser (or to the installed opener);
// anything but a web address is refused.
bool openUrl(const QUrl& url);
// Replaces the opener; an empty one restores the system browser.
void setUrlOpener(UrlOpener opener);

} // namespace quma
