/*
 * Opens web addresses through the opener given to setUrlOpener or, while that is empty, through
 * the desktop's handler.
 */
#include "widget/url_opener.h"

#include <QDesktopServices>

namespace quma {

namespace {
UrlOpener& installedOpener()
{
    static UrlOpener opener;
    return opener;
}
} // namespace

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openUrl(const QUrl& url)
{
    // Checked ahead of both ways, so an installed opener gets no other kind of address either.
    if (!isWebAddress(url)) return false;
    if (const UrlOpener& opener = installedOpener()) return opener(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(UrlOpener opener)
{
    installedOpener() = std::move(opener);
}

} // namespace quma
