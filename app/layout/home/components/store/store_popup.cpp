/*
 * Records a panel and its close icon in setFrame(), then lays both out on each resize: the panel
 * goes to the centre first, as the icon's place is counted from it.
 */
#include "layout/home/components/store/store_popup.h"

#include <QAbstractButton>

namespace quma {

StorePopup::StorePopup(const HomeContext& context, UserPtr user, QWidget* parent)
    : DimmedPopup(context, std::move(user), activity::kDim54, parent)
{
}

void StorePopup::setFrame(QWidget* panel, QAbstractButton* close, QPoint closeAt)
{
    framePanel_ = panel;
    frameClose_ = close;
    closeAt_ = closeAt;
    frameClose_->raise();  // above the panel where they overlap
}

void StorePopup::resizeEvent(QResizeEvent* event)
{
    DimmedPopup::resizeEvent(event);
    // A resize before setFrame() has nothing to place yet.
    if (!framePanel_) return;
    framePanel_->move((width() - framePanel_->width()) / 2, (height() - framePanel_->height()) / 2);
    frameClose_->move(framePanel_->pos() + closeAt_);
}

} // namespace quma
