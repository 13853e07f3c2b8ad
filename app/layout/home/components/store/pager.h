#pragma once
// Paged server lists (orders, costs, invite records): the request body, the page
// rules and the pager row under a table.
//
// Use: make a Pager under the table, connect reloadRequested() to the list's
// load, send pageQuery(pager->page(), search) and hand each accepted reply's
// total to setTotal(). Ask a RequestTicket before each send and take a reply
// only while it is still the latest, so rows, total and label always belong to
// the list and page shown. reset() returns to page 1 (a tab switch).
#include "utils/json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quma {

class Timer;

inline constexpr int kPageSize = 10;

// The body of a paged list request, keys in this order: "offset", "limit",
// "order" "desc", "sorts" "update_time", "cond_list" (one "detail_key__contains:"
// condition while search is not empty).
Json pageQuery(qint64 offset, qint64 limit, const QString& search = {});
// The body for a page number: offset (page - 1) x 10, limit 10.
Json pageQueryFor(qint64 page, const QString& search = {});

namespace paging {

// ceil(total / 10), at least 1.
qint64 pageCount(qint64 total);
// The page a pager text names: its digits as a number; a number too long for an
// integer gives the largest one (beyond every last page); 0 when there are no digits.
qint64 pageNumber(const QString& text);
// "下一页" stays while page x 10 is not below total; "上一页" never goes below 1.
qint64 nextPage(qint64 page, qint64 total);
qint64 previousPage(qint64 page);

// What a typed page text becomes.
struct TypedPage {
    enum Kind { NoDigits, BelowOne, Accepted } kind = NoDigits;
    QString field;  // the page field's new text ("1" unless accepted)
};
// Digits kept while page x 10 is below total; otherwise the last page.
TypedPage typedPage(const QString& text, qint64 total);

// "共<total>条记录 第 <page> / <count> 页".
QString label(qint64 total, const QString& page);

// A total as the service sends it: a non-negative integer (or a text of one), else 0.
qint64 totalOf(const Json& body);

} // namespace paging

// Numbers the requests of one screen; a reply is taken only while its number is
// the latest one given.
class RequestTicket {
public:
    quint64 next() { return ++latest_; }
    bool isLatest(quint64 ticket) const { return ticket == latest_; }
    void invalidate() { ++latest_; }  // no reply in flight is taken any more

private:
    quint64 latest_ = 0;
};

// The pager row: "共 n 条记录 第 p / c 页", "上一页", the page field and "下一页".
// Each button press sets the page and asks for a reload at once, also at a
// bound. A typed page is read 500 ms after each keystroke (index::debounce2);
// an accepted one restarts the one-second reload timer, so typing reloads once,
// about 1.5 s after the last keystroke; the label follows the accepted page at once.
class Pager : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReloadMs = 1000;

    explicit Pager(QWidget* parent = nullptr);
    ~Pager() override;

    // The current page as held (a typed "03" stays "03") and as a number.
    QString pageText() const { return page_; }
    qint64 page() const { return paging::pageNumber(page_); }
    qint64 total() const { return total_; }
    QString labelText() const;
    QString fieldText() const;

    // The total of the last reply taken.
    void setTotal(qint64 total);
    // Back to page 1 with the field at "1"; a pending reload is dropped.
    void reset();
    // Drops a pending reload (the screen closes).
    void cancelReload();
    bool reloadPending() const;

    // "up" ("下一页") or "down" ("上一页").
    void changPage(const QString& direction);
    // A typed page text, 500 ms after the keystroke.
    void setPageNum(const QString& text);

    QPushButton* previousButton() const { return previous_; }
    QPushButton* nextButton() const { return next_; }
    QLineEdit* pageField() const { return field_; }

    // Colours of the texts and of the button and field borders; by default those
    // of the skin's "account" section, following skin changes.
    void setColors(QColor text, QColor line);

signals:
    // Load the list again with page() (and the screen's own search).
    void reloadRequested();

private:
    void getDataList();
    void refreshLabel();
    void applyColors();

    QString page_ = QStringLiteral("1");
    qint64 total_ = 0;
    QLabel* label_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLineEdit* field_ = nullptr;
    Timer* reloadTimer_ = nullptr;
    bool customColors_ = false;
    QColor text_;
    QColor line_;
};

} // namespace quma
