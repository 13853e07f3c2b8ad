/*
 * Holds the page arithmetic for lists of ten records a page and the widget that drives it. page_
 * is kept as text and is what the label and page() go by. Buttons change it and emit
 * reloadRequested() directly, while typed text passes a debounce, setPageNum() and the reload
 * timer before the same signal goes out. The pager loads nothing itself: the listener sends the
 * request and returns the count through setTotal(), which the next-page and typed-page limits
 * depend on.
 */
#include "layout/home/components/store/pager.h"

#include "layout/common/theme_color.h"
#include "platform/timer/timer.h"
#include "utils/index.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

namespace quma {

Json pageQuery(qint64 offset, qint64 limit, const QString& search)
{
    Json body = Json::object();
    body["offset"] = offset;
    body["limit"] = limit;
    body["order"] = "desc";
    body["sorts"] = "update_time";
    body["cond_list"] = Json::array();
    // The list is present but empty without a search, so the request has the same keys either way.
    if (!search.isEmpty()) body["cond_list"].push_back(toStd(QStringLiteral("detail_key__contains:") + search));
    return body;
}

Json pageQueryFor(qint64 page, const QString& search)
{
    // Pages below 1 are read as page 1, which keeps the offset from going negative. Page 3 gives
    // (3 - 1) * 10 = 20.
    const qint64 p = page < 1 ? 1 : page;
    return pageQuery((p - 1) * kPageSize, kPageSize, search);
}

namespace paging {

qint64 pageCount(qint64 total)
{
    if (total <= 0) return 1;
    // Taking 1 off first keeps a full last page from counting twice: 10 records give 9 / 10 + 1 =
    // 1 page, 11 give 2. An empty list still has one page.
    return (total - 1) / kPageSize + 1;
}

qint64 pageNumber(const QString& text)
{
    QString digits;
    // Drops everything but ASCII digits, a minus sign included, so "-3" reads as 3.
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // The text holds digits alone here, so a failed conversion means the number is too large.
    return ok ? n : std::numeric_limits<qint64>::max();
}

// page x 10 < total, without overflowing for huge pages.
static bool hasRecordsAfter(qint64 page, qint64 total)
{
    // With 20 records, 19 / 10 = 1, so page 1 has a successor and page 2 has none; with 21, page 2
    // has one too. A total of 0 or less has no further page.
    return total > 0 && page <= (total - 1) / kPageSize;
}

qint64 nextPage(qint64 page, qint64 total)
{
    return hasRecordsAfter(page, total) ? page + 1 : page;
}

qint64 previousPage(qint64 page)
{
    return page > 1 ? page - 1 : page;
}

TypedPage typedPage(const QString& text, qint64 total)
{
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    if (digits.isEmpty()) return {TypedPage::NoDigits, QStringLiteral("1")};
    const qint64 n = pageNumber(digits);
    if (n < 1) return {TypedPage::BelowOne, QStringLiteral("1")};
    // The typed digits are kept as they are, leading zeros included: "03" of 45 records passes
    // since 3 <= 44 / 10 = 4.
    if (hasRecordsAfter(n, total)) return {TypedPage::Accepted, digits};
    // Reached by the last page and by anything beyond it: with 45 records both "5" and "99" become
    // "5", and with no records the result is "1".
    return {TypedPage::Accepted, QString::number(pageCount(total))};
}

QString label(qint64 total, const QString& page)
{
    return QStringLiteral("共") + QString::number(total) + QStringLiteral("条记录 第 ") + page +
           QStringLiteral(" / ") + QString::number(pageCount(total)) + QStringLiteral(" 页");
}

qint64 totalOf(const Json& body)
{
    if (!body.is_object()) return 0;
    auto it = body.find("total");
    if (it == body.end()) return 0;
    // The service may send the count as text; one out of range or below 0 counts as none.
    return std::max<qint64>(0, jsonIntegerOrText(*it).value_or(0));
}

} // namespace paging

namespace {
QColor borderColor(const char* section, const char* key, QColor fallback)
{
    // The skin may nest the colour in an object under "border"; other shapes give the fallback.
    // The mask keeps the low 32 bits, read as alpha, red, green and blue.
    const Json value = themeValue(GlobalNotify::instance()->theme(), section, key);
    if (value.is_object() && value.contains("border") && value["border"].is_number_integer())
        return QColor::fromRgba(static_cast<QRgb>(value["border"].get<qint64>() & 0xFFFFFFFF));
    return fallback;
}

QPushButton* pagerButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFont(appFont(12));
    b->setFixedSize(64, 28);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAccessibleName(text);
    return b;
}
} // namespace

Pager::Pager(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The leading stretch takes the spare width and pushes the row to the right edge.
    row->addStretch(1);
    label_ = plainLabel(QString(), this);
    label_->setFont(appFont(12));
    previous_ = pagerButton(QStringLiteral("上一页"), this);
    field_ = new QLineEdit(this);
    field_->setFont(appFont(12));
    field_->setFixedSize(50, 28);
    field_->setAlignment(Qt::AlignCenter);
    field_->setPlaceholderText(QStringLiteral("页码"));
    field_->setAccessibleName(QStringLiteral("页码"));
    field_->setText(page_);
    next_ = pagerButton(QStringLiteral("下一页"), this);
    row->addWidget(label_);
    row->addWidget(previous_);
    row->addWidget(field_);
    row->addWidget(next_);

    reloadTimer_ = new Timer(this);
    connect(reloadTimer_, &Timer::timeout, this, &Pager::reloadRequested);
    connect(previous_, &QPushButton::clicked, this, [this] { changPage(QStringLiteral("down")); });
    connect(next_, &QPushButton::clicked, this, [this] { changPage(QStringLiteral("up")); });
    // Only the user's edits are read; the pager's own setText() is not a keystroke.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The debounced call may run after the pager is gone; the guarded pointer turns it into
        // nothing then.
        QPointer<Pager> self(this);
        index::debounce2([self, text] {
            if (self) self->setPageNum(text);
        });
    });
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &Pager::applyColors);
    applyColors();
    refreshLabel();
}

Pager::~Pager() = default;

QString Pager::labelText() const { return label_->text(); }
QString Pager::fieldText() const { return field_->text(); }

void Pager::setTotal(qint64 total)
{
    total_ = total < 0 ? 0 : total;
    refreshLabel();
}

void Pager::reset()
{
    cancelReload();
    page_ = QStringLiteral("1");
    field_->setText(page_);
    refreshLabel();
}

void Pager::cancelReload() { reloadTimer_->stop(); }
bool Pager::reloadPending() const { return reloadTimer_->isActive(); }

void Pager::changPage(const QString& direction)
{
    const qint64 current = page();
    // A held page below 1 is lifted to 1 before the step is taken.
    qint64 target = current < 1 ? 1 : current;
    if (direction == QLatin1String("up")) target = paging::nextPage(target, total_);
    else if (direction == QLatin1String("down")) target = paging::previousPage(target);
    page_ = QString::number(target);
    field_->setText(page_);
    refreshLabel();
    // Emitted after page_ is set, because the listener reads page() to build its request.
    emit reloadRequested();
}

void Pager::setPageNum(const QString& text)
{
    const paging::TypedPage typed = paging::typedPage(text, total_);
    // The field is rewritten in each case, so letters or a page past the end do not stay on show.
    // This setText() does not start another round, as textEdited is not emitted for it.
    field_->setText(typed.field);
    if (typed.kind == paging::TypedPage::NoDigits) return;
    getDataList();
    if (typed.kind == paging::TypedPage::BelowOne) return;  // the current page is reloaded
    // page_ changes before the timer fires, so the delayed reload asks for the new page.
    page_ = typed.field;
    refreshLabel();
}

void Pager::getDataList()
{
    // Stopping first makes the wait begin anew, so accepted pages typed in quick succession share
    // one reload.
    reloadTimer_->stop();
    reloadTimer_->start(kReloadMs);
}

void Pager::refreshLabel()
{
    const QString text = paging::label(total_, page_);
    if (label_->text() != text) label_->setText(text);
}

void Pager::setColors(QColor text, QColor line)
{
    // From here on skin changes still run applyColors(), but they find these colours and not those
    // of the skin.
    customColors_ = true;
    text_ = text;
    line_ = line;
    applyColors();
}

void Pager::applyColors()
{
    QColor text = text_;
    QColor line = line_;
    if (!customColors_) {
        text = themeColor("account", "text", Qt::white);
        line = borderColor("account", "border", QColor(0xFF3A3F4A));
    }
    const QString css = QStringLiteral(
        "QLabel{color:%1;}"
        "QPushButton{background:transparent;color:%1;border:1px solid %2;border-radius:4px;}"
        "QLineEdit{background:transparent;color:%1;border:1px solid %2;border-radius:4px;}")
        .arg(text.name(QColor::HexArgb), line.name(QColor::HexArgb));
    // A second style sheet set before the pager was first polished would leave
    // the first one's colours on its children once it is shown.
    ensurePolished();
    setStyleSheet(css);
}

} // namespace quma
