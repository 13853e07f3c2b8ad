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

bool openUrl(const QUrl& url)
{
    if (const UrlOpener& opener = installedOpener()) return opener(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(UrlOpener opener)
{
    installedOpener() = std::move(opener);
}

} // namespace quma
