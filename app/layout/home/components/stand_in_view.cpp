/*
 * Builds a bare page or popup, a centred title over one button, for callers that hand in the
 * button's action, and offers a ready-made variant whose button closes the popup.
 */
#include "layout/home/components/stand_in_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quma {

StandInView::StandInView(const QString& title, const QString& buttonText, std::function<void()> onButton,
                         const HomeContext& context, UserPtr user, QWidget* parent)
    : HomeView(context, std::move(user), parent)
{
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background: rgba(0,0,0,138); color: white;"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto* button = new QPushButton(buttonText, this);
    button->setAccessibleName(buttonText);
    connect(button, &QPushButton::clicked, this, [onButton = std::move(onButton)] { if (onButton) onButton(); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
}

HomeView* closingStandIn(const QString& title, const HomeContext& context, UserPtr user, QWidget* parent)
{
    // The context is captured by value because the click comes after this call has returned.
    return new StandInView(title, QStringLiteral("关闭"), [context] { if (context.closePopupFn) context.closePopupFn(); },
                           context, std::move(user), parent);
}

} // namespace quma
