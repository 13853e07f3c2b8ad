#pragma once
// Opens a web address in the system browser. The opener is replaceable so that
// tests can record what would have been opened instead of starting a browser.
#include <QUrl>
#include <functional>

namespace quma {

using UrlOpener = std::function<bool(const QUrl& url)>;

// True when the address was handed to the browser (or to the installed opener).
bool openUrl(const QUrl& url);
// Replaces the opener; an empty one restores the system browser.
void setUrlOpener(UrlOpener opener);

} // namespace quma
