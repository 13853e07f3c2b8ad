/*
 * Builds a centred row of lead-in text and two links, and opens the matching document in response
 * to a click. The addresses come from the configuration when the row is constructed and again at
 * each intProtocol call, which then updates what is visible. A click passes only a kind, and
 * toProtocol looks up the stored address at that moment, so a re-read takes effect without
 * reconnecting anything.
 */
#include "layout/login/agreement_row.h"

#include "http/config.h"
#include "layout/login/login_style.h"
#include "layout/login/login_widgets.h"
#include "utils/log.h"
#include "widget/fonts.h"
#include "widget/url_opener.h"

#include <QHBoxLayout>
#include <QUrl>
#include <stdexcept>

namespace quma {

using namespace loginstyle;

namespace {

// A configuration entry that must be a text when it is present.
QString strictText(const Json& cfg, const char* key)
{
    // A missing or null entry gives an empty text, which later hides its link; a wrong type
    // throws, which sends intProtocol to its second reading.
    if (!cfg.is_object()) throw std::runtime_error("configuration is not a map");
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    return toQ(it->get<std::string>());  // throws for a value of another type
}

ClickableLabel* makeLink(const QString& text, QWidget* parent)
{
    auto* link = new ClickableLabel(text, parent);
    link->setFont(appFont(12));
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("color: %1;").arg(css(argb(kAccent))));
    return link;
}

} // namespace

AgreementRow::AgreementRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    leadIn_ = new QLabel(QStringLiteral("登录即表示同意"), this);
    leadIn_->setFont(appFont(12));
    row->addWidget(leadIn_);
    userLink_ = makeLink(QStringLiteral("《用户协议》"), this);
    privacyLink_ = makeLink(QStringLiteral("《隐私政策》"), this);
    row->addWidget(userLink_);
    row->addWidget(privacyLink_);
    row->addStretch(1);
    connect(userLink_, &ClickableLabel::clicked, this, [this] { toProtocol(QStringLiteral("u")); });
    connect(privacyLink_, &ClickableLabel::clicked, this, [this] { toProtocol(QStringLiteral("p")); });
    // Must come last: it ends in showLinks, which uses both link labels.
    intProtocol();
}

void AgreementRow::intProtocol()
{
    try {
        const Json cfg = config::getConfigInfo();
        userUrl_ = strictText(cfg, "user_protocol_url");
        privacyUrl_ = strictText(cfg, "privacy_protocol_url");
    } catch (const std::exception& e) {
        // Both addresses are read again, since the strict pass may stop halfway: with a text
        // user_protocol_url and the number 5 as privacy_protocol_url, userUrl_ is already set when
        // the second read throws.
        Log::error(QStringLiteral("setUserConfig err ") + QString::fromUtf8(e.what()));
        const Json cfg = config::getConfigInfo();
        userUrl_ = jsonText(cfg, "user_protocol_url");
        privacyUrl_ = jsonText(cfg, "privacy_protocol_url");
    }
    showLinks();
}

void AgreementRow::showLinks()
{
    userLink_->setVisible(!userUrl_.isEmpty());
    privacyLink_->setVisible(!privacyUrl_.isEmpty());
    setVisible(hasLinks());
}

void AgreementRow::toProtocol(const QString& kind)
{
    const QString url = kind == QLatin1String("p") ? privacyUrl_ : userUrl_;
    Log::info(QStringLiteral("toProtocol: ") + url);
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isWebAddress(parsed)) {
        Log::error(QStringLiteral("toProtocol err:not a web address: ") + url);
        return;
    }
    if (!openUrl(parsed)) Log::error(QStringLiteral("toProtocol err:cannot open ") + url);
}

void AgreementRow::applyTheme(const Json& theme)
{
    // Only the lead-in follows the theme; the links keep the accent colour from makeLink.
    leadIn_->setStyleSheet(QStringLiteral("color: %1;").arg(css(loginColour(theme, "loginRightTabFontColor", argb(kHint)))));
}

} // namespace quma
