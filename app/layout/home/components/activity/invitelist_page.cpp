/*
 * Shows a paged table of invite records in a centred white panel. Opening the page and each reload
 * signal of the pager lead to getInviterecordFn, which starts a coroutine asking the service for
 * the pager's current page. The reply then replaces the rows under a fresh header row and gives
 * the pager its total. Every request takes a number from tickets_, so a late reply to an older
 * request is counted but changes nothing on screen. Closing cancels the pager's reload before the
 * context's close callback runs.
 */
#include "layout/home/components/activity/invitelist_page.h"

#include "http/api.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/list_bound.h"
#include "widget/fonts.h"
#include "widget/overlay.h"
#include "widget/thin_scroll.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quma {

namespace {

// The widths depend on each other: 480 less the panel margins of 30 on each side leaves the 420 of
// the list box, and 420 less 10 on each side leaves the 400 of a row.
constexpr QSize kPanel(480, 500);
constexpr QSize kListBox(420, 385);
constexpr int kRowWidth = 400;
// 180 + 100 + 100 = 380, which is the row width less its side margins of 10 each.
constexpr int kColumns[] = {180, 100, 100};
constexpr QRgb kHeaderText = 0xFF5B626D;
constexpr QRgb kRowText = 0xFF0C1015;
constexpr QRgb kListBackground = 0xFFF2F3F5;

// Gives a reference into j, or to a shared null when j is not an object or lacks the key. The
// result must not outlive j, so j may not be a temporary that ends before the result is used.
const Json& member(const Json& j, const char* key)
{
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// The text form of a record value ("invitee_prize" may be a number).
QString cellText(const Json& value)
{
    if (value.is_null()) return {};
    if (value.is_string() || value.is_number()) return activity::valueText(value);
    // Booleans, arrays and objects end up here and show as their JSON text instead of a blank
    // cell.
    return toQ(dumpJson(value));
}

// A row of the three columns, on white (records) or without a background (header).
class RecordRow : public QWidget {
public:
    RecordRow(const QStringList& cells, bool header, QWidget* parent) : QWidget(parent), header_(header)
    {
        setObjectName(header ? QStringLiteral("header") : QStringLiteral("record"));
        setFixedSize(kRowWidth, 40);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 0, 10, 0);
        layout->setSpacing(0);
        // value(i) yields an empty text for a missing cell, so a short list gives blank columns
        // and no out-of-range access.
        for (int i = 0; i < 3; ++i) {
            QLabel* cell = activity::plainLabel(cells.value(i), 12, QFont::Normal,
                                                QColor::fromRgba(header ? kHeaderText : kRowText), this);
            cell->setFixedWidth(kColumns[i]);
            layout->addWidget(cell);
        }
        layout->addStretch(1);
        setAccessibleName(cells.join(QLatin1Char(' ')));
    }
    // Reads the texts back from the labels, so the result is what the row really shows.
    QStringList cells() const
    {
        QStringList out;
        for (QLabel* label : findChildren<QLabel*>()) out << label->text();
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (header_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, Qt::white);
    }

private:
    bool header_;
};

} // namespace

InvitelistPage::InvitelistPage(const HomeContext& context, UserPtr user, QWidget* parent)
    : DimmedPopup(context, std::move(user), activity::kDim54, parent)
{
    setObjectName(QStringLiteral("InvitelistPage"));
    auto* panel = new DialogBox(this, kPanel, 8);
    panel->setBackground(Qt::white);
    panel_ = panel;
    panel_->setObjectName(QStringLiteral("panel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(14);

    auto* title = new QHBoxLayout();
    title->addWidget(activity::plainLabel(QStringLiteral("邀请记录"), 20, QFont::Bold, QColor::fromRgba(kRowText), panel_));
    title->addStretch(1);
    close_ = new activity::PictureButton(QStringLiteral("images/invite/close.png"), QSize(16, 16), QStringLiteral("关闭"), panel_);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QAbstractButton::clicked, this, &InvitelistPage::closeAccountPage);
    title->addWidget(close_);
    column->addLayout(title);

    listBox_ = new QScrollArea(panel_);
    listBox_->setObjectName(QStringLiteral("list"));
    listBox_->setFixedSize(kListBox);
    listBox_->setFrameShape(QFrame::NoFrame);
    listBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A thin bar without arrows, so the 400-wide rows keep their right corners.
    listBox_->setStyleSheet(QStringLiteral("QScrollArea { background: #F2F3F5; border-radius: 8px; }"
                                           " QScrollArea > QWidget > QWidget { background: transparent; }")
                            + thinScrollBarCss());
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it. The stretch keeps the rows at the top when they do not fill the box.
    rows_ = new QWidget();
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(10, 0, 10, 10);
    rowsLayout_->setSpacing(4);
    rowsLayout_->addStretch(1);
    listBox_->setWidget(rows_);
    listBox_->setWidgetResizable(true);
    column->addWidget(listBox_, 0, Qt::AlignHCenter);

    pager_ = new Pager(panel_);
    pager_->setObjectName(QStringLiteral("pager"));
    pager_->setColors(QColor::fromRgba(kRowText), QColor::fromRgba(0xFFD9D9D9));
    connect(pager_, &Pager::reloadRequested, this, &InvitelistPage::getInviterecordFn);
    column->addWidget(pager_, 0, Qt::AlignRight);
    column->addStretch(1);

    placePanel();
    // The request reads the page number from pager_, so the pager has to exist before this call.
    getInviterecordFn();
    pager_->pageField()->setText(QStringLiteral("1"));
}

InvitelistPage::~InvitelistPage()
{
    // The pager is a descendant of this widget and is destroyed after this body has run, so the
    // pointer is still valid here.
    pager_->cancelReload();
}

void InvitelistPage::resizeEvent(QResizeEvent* event)
{
    DimmedPopup::resizeEvent(event);
    placePanel();
}

void InvitelistPage::placePanel()
{
    // In a window of 1280 x 800 the panel lands at (400, 150). In one smaller than the panel the
    // result is negative and the panel overhangs evenly on both sides.
    panel_->move((width() - kPanel.width()) / 2, (height() - kPanel.height()) / 2);
}

QStringList InvitelistPage::rowTexts() const
{
    QStringList out;
    // The closing stretch is an item without a widget; both casts give null for it, so it adds no
    // text. RecordRow has no Q_OBJECT macro, hence the dynamic_cast.
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        QWidget* w = rowsLayout_->itemAt(i)->widget();
        if (auto* row = dynamic_cast<RecordRow*>(w)) out << row->cells().join(QLatin1Char('|'));
        else if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    }
    return out;
}

bool InvitelistPage::emptyTextShown() const
{
    return rows_->findChild<QLabel*>(QStringLiteral("empty")) != nullptr;
}

void InvitelistPage::getInviterecordFn()
{
    detach(load(this, tickets_.next(), pageQueryFor(pager_->page())));
}

// Static and holding a QPointer, because the page can be destroyed while the request is under way.
// After the co_await, self has to be checked before any member is touched.
QCoro::Task<> InvitelistPage::load(QPointer<InvitelistPage> self, quint64 ticket, Json query)
{
    Json reply = co_await api::getinviterecord(std::move(query));
    if (!self) co_return;
    ++self->replies_;
    // Only the latest request's reply: rows, total and label belong to the page shown.
    if (!self->tickets_.isLatest(ticket)) co_return;
    // An empty reply leaves the rows and the total as they were, so the page shown before stays
    // readable.
    if (index::isEmpty(reply)) co_return;
    const Json& list = member(reply, "invite_prize_record_list");
    // One page of rows, whatever the reply holds.
    self->getPrizeRrecord(listbound::firstOf("invite records", list, kPageSize));
    self->pager_->setTotal(paging::totalOf(reply));
}

void InvitelistPage::getPrizeRrecord(const Json& list)
{
    // Empties the layout from the front. The stretch has no widget, and deleting the null it
    // returns does nothing; the layout item itself is no longer owned by the layout and needs its
    // own delete.
    while (rowsLayout_->count() > 0) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    rowsLayout_->addWidget(new RecordRow({QStringLiteral("注册时间"), QStringLiteral("被邀请人"), QStringLiteral("邀请福利")}, true, rows_));
    if (list.empty()) {
        QLabel* empty = activity::plainLabel(QStringLiteral("暂无数据"), 12, QFont::Normal, QColor::fromRgba(kHeaderText), rows_);
        empty->setObjectName(QStringLiteral("empty"));
        empty->setFixedSize(kRowWidth, 80);
        empty->setAlignment(Qt::AlignCenter);
        rowsLayout_->addWidget(empty);
    }
    for (const Json& record : list) {
        rowsLayout_->addWidget(new RecordRow({cellText(member(record, "invitee_register_time")),
                                              cellText(member(record, "invitee_name")),
                                              cellText(member(record, "invitee_prize"))},
                                             false, rows_));
    }
    rowsLayout_->addStretch(1);
}

void InvitelistPage::closeAccountPage()
{
    // Comes before the callback, which may take this popup down.
    pager_->cancelReload();
    if (context_.closeInvitePopupFn) context_.closeInvitePopupFn();
}

} // namespace quma
