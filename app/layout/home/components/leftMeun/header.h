#pragma once
// The head of the left column: the logo and the product name, and beside them
// the entries to the daily check-in (only while the check-in switch is "1") and
// to inviting friends, which ask the root page for those popups.
#include "utils/json.h"

#include <QWidget>
#include <functional>

namespace quma {

class TapArea;

class Header : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 244;
    static constexpr int kHeight = 48;

    // rootToMethod: the root page's command entry ("signIn", "showInvent").
    Header(std::function<void(const QString& name, const Json& args)> rootToMethod, QWidget* parent);

    void setShowCheckin(const QString& showCheckin);
    TapArea* signInEntry() const { return signIn_; }
    TapArea* inviteEntry() const { return invite_; }
    void restyle() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&, const Json&)> rootToMethod_;
    TapArea* signIn_ = nullptr;
    TapArea* invite_ = nullptr;
};

} // namespace quma
