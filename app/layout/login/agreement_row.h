#pragma once
// The agreement row under each sign-in form: "登录即表示同意" followed by the links
// to the user agreement and the privacy policy that the configuration names. A link
// without an address is left out, and the whole row when both are missing.
#include "utils/json.h"

#include <QWidget>

class QLabel;

namespace quma {

class ClickableLabel;

class AgreementRow : public QWidget {
    Q_OBJECT
public:
    explicit AgreementRow(QWidget* parent = nullptr);

    const QString& userProtocolUrl() const { return userUrl_; }
    const QString& privacyProtocolUrl() const { return privacyUrl_; }
    bool hasLinks() const { return !userUrl_.isEmpty() || !privacyUrl_.isEmpty(); }
    ClickableLabel* userLink() const { return userLink_; }
    ClickableLabel* privacyLink() const { return privacyLink_; }

    // Re-reads both links from the configuration.
    void intProtocol();
    // Opens the privacy policy for kind "p", the user agreement for any other kind.
    void toProtocol(const QString& kind);
    void applyTheme(const Json& theme);

private:
    void showLinks();

    QString userUrl_;
    QString privacyUrl_;
    QLabel* leadIn_ = nullptr;
    ClickableLabel* userLink_ = nullptr;
    ClickableLabel* privacyLink_ = nullptr;
};

} // namespace quma
