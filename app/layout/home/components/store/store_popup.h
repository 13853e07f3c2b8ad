#pragma once
// The frame of the shop's full-window popups (the account, the payment code):
// the window dimmed with black at 54 %, one panel of a fixed size centred on
// it, and the close icon at a fixed place from the panel's top-left corner.
#include "layout/home/components/activity/activity_widgets.h"

#include <QPoint>

class QAbstractButton;

namespace quma {

class StorePopup : public activity::DimmedPopup {
    Q_OBJECT
public:
    StorePopup(const HomeContext& context, UserPtr user, QWidget* parent);

protected:
    // Called once by the popup's constructor; panel and close are children of the popup.
    void setFrame(QWidget* panel, QAbstractButton* close, QPoint closeAt);
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* framePanel_ = nullptr;
    QAbstractButton* frameClose_ = nullptr;
    QPoint closeAt_;
};

} // namespace quma
