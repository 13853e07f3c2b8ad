/*
 * Shows the card of a queued, granted or running session and starts the flow when the user record
 * calls for it. A record enters through setUser(), and QueuePageState compares it with previous_,
 * may launch, stores it and emits changed(), upon which redraw() rebuilds the card from previous_.
 * The buttons lead back into the state object: launchAgain() restarts the flow and endFlowFn()
 * opens the confirm dialog. The background is painted apart from the widgets, from the state that
 * redraw() last noted in shownState_.
 */
#include "layout/home/components/home/queue_page.h"

#include "http/records.h"
#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/home/queue_logout_dialog.h"
#include "layout/login/login_assets.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/res_state.h"
#include "utils/session_flow.h"
#include "utils/themes.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace quma {

namespace {

QString numberText(const Json& record, const char* key)
{
    // value() is called on an object alone; anything else, or a missing key, goes on as null.
    const Json v = record.is_object() ? record.value(key, Json()) : Json();
    return session::stateText(v);
}

} // namespace

// Gives one string per digit, so 120 becomes "1", "2", "0". A negative or unreadable number counts
// as 0, which means there is at least one box.
QStringList queue::digitBoxes(const Json& queueNo)
{
    const qint64 n = jsonInteger(queueNo).value_or(0);
    const QString digits = QString::number(n > 0 ? n : 0);
    QStringList boxes;
    for (const QChar c : digits) boxes << QString(c);
    return boxes;
}

// Returns hours and then minutes, each padded to two digits, with leftover seconds dropped: 3725 s
// is 1 h and 2 min, "0102". The minutes are the last two characters, while the hours can grow:
// 360000 s gives "10000". Null and negative times count as 0 and are accepted.
QString queue::formatUseTime(const Json& useTime, bool* ok)
{
    if (ok) *ok = true;
    qint64 seconds = 0;
    if (!useTime.is_null()) {
        const auto n = jsonInteger(useTime);
        // A float is refused even if jsonInteger() would read it; the caller then gets zeros and
        // ok set to false.
        if (!n || useTime.is_number_float()) {
            if (ok) *ok = false;
            return QStringLiteral("0000");
        }
        seconds = qMax<qint64>(0, *n);
    }
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    return QStringLiteral("%1%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

QueuePageState::QueuePageState(ToMethod toMethod, QObject* parent)
    : QObject(parent), toMethod_(std::move(toMethod)), previous_(UserRecord::initial())
{
}

// Records are told apart by address: the same object again is ignored even if its contents
// changed, while a new object with equal contents is judged anew.
void QueuePageState::update(const UserPtr& user)
{
    if (!user || user.get() == lastSeen_) return;
    lastSeen_ = user.get();
    lastSeenHold_ = user;  // keeps the address from being reused by a later record
    toJudgeLaunchFn(*user);
}

// Compares the new record with previous_, reports a changed state, launches if the pair calls for
// it, and then adopts the record in every case. It takes a copy because it moves that copy into
// previous_.
void QueuePageState::toJudgeLaunchFn(Json next)
{
    if (!next.is_object()) next = Json::object();
    const Json newState = next.value("res_state", Json());
    // True just for an integer equal to none; a res_state that cannot be read as an integer does
    // not count as none.
    const bool noState = jsonInteger(newState) == std::optional<qint64>(resStateMap::none);
    const bool noPreviousZone = index::isEmpty(previous_.value("zone_id", Json()));
    // Without a zone in the previous record there is nothing to compare with, so the new record is
    // adopted without a report or a launch.
    if (!noState && !noPreviousZone) {
        const Json oldState = previous_.value("res_state", Json());
        if (oldState != newState)
            Log::info(session::changeReportText(oldState, newState),
                      {.isFlowReport = true, .flowCode = QStringLiteral("USERSTATECHANGE")});
        // isStartZD() works on copies, so nothing it does to its arguments can reach the records
        // used below.
        Json before = previous_;
        Json after = next;
        if (index::isStartZD(before, after)) {
            // The zone of the new record, else the one queued for; never 0 or empty.
            const auto zone = session::zoneIdOf(next.value("zone_id", Json()));
            detach(launchFn(0, QStringLiteral("0"), zone ? *zone : session::zoneIdOf(previous_.value("zone_id", Json())).value_or(0)));
        }
    }
    // Replaced last, since the comparison and the fallback zone above need the old record, and
    // before the signal, since redraw() reads the new one.
    previous_ = std::move(next);
    emit changed();
}

// Kind "0" is the first start and any other value a restart, which changes the report text and
// flow code and blocks further restarts while it runs. A delay above 0 also adds a stop reason to
// the request.
QCoro::Task<> QueuePageState::launchFn(int delay, QString kind, qint64 zoneId)
{
    QPointer<QueuePageState> self(this);
    const bool first = kind == QLatin1String("0");
    // Leaves before startPending_ is set, so a missing zone does not block the next press.
    if (zoneId <= 0) {
        Log::info(QStringLiteral("launchFn zone_id null ") + Log::recordText(previous_));
        co_return;
    }
    const QString text = (first ? QStringLiteral("start flow") : QStringLiteral("again start flow"))
                         + QStringLiteral("===>coin:") + numberText(previous_, "coin") + QStringLiteral(" duration:")
                         + numberText(previous_, "duration") + QStringLiteral("  zone_id=") + QString::number(zoneId);
    // Lives in the coroutine frame and so stays valid while startFlow() is awaited.
    session::StartRequest request;
    request.zoneId = zoneId;
    request.reportText = text;
    request.flowCode = first ? QStringLiteral("STARTFLOW") : QStringLiteral("STARTFLOWAGAIN");
    request.delayMs = delay;
    if (delay > 0) request.stopReason = QStringLiteral("kill Zandor.exe: queue-launchAgain");
    if (!first) startPending_ = true;
    co_await session::startFlow(request);
    if (!self) co_return;
    if (!first) startPending_ = false;
}

void QueuePageState::launchAgain()
{
    // Covers a start that takes longer than the throttle window, which alone would let a second
    // press through.
    if (startPending_) return;
    QPointer<QueuePageState> self(this);
    index::throttle([self] {
        if (!self) return;
        // Read when the throttled call runs, so it is the zone of the record current at that
        // moment; 0 makes launchFn() log and stop.
        const qint64 zone = session::zoneIdOf(self->previous_.value("zone_id", Json())).value_or(0);
        detach(self->launchFn(session::kRelaunchDelayMs, QStringLiteral("1"), zone));
    }, session::kRelaunchThrottleMs);
}

void QueuePageState::endFlowFn()
{
    // One dialog at a time: a second press while it is open does nothing.
    if (queue::LogoutDialog::current()) return;
    const qint64 zone = recordread::integer(previous_, "zone_id", 0);
    const qint64 state = recordread::integer(previous_, "res_state", 0);
    const qint64 coin = recordread::integer(previous_, "coin", 0);
    const qint64 duration = recordread::integer(previous_, "duration", 0);
    const session::EndConfirm confirm = session::endConfirm(state);
    EndFlowSpec spec;
    spec.zoneId = zone;
    spec.text = confirm.text;
    spec.title = confirm.title;
    spec.logText = QStringLiteral("endflowFn coin=>%1, duration=%2, zone_id=%3 res_state=%4 at queuepage")
                       .arg(coin).arg(duration).arg(zone).arg(state);
    // The confirmed state is ignored and the user info is asked for afresh. The lambda copies
    // toMethod_ instead of holding this.
    spec.onDone = [toMethod = toMethod_](std::optional<qint64>) {
        if (toMethod) toMethod(QStringLiteral("getUserInfo"), Json::object());  // outlives the card
    };
    spec.themeMode = GlobalNotify::instance()->themeMode();
    queue::LogoutDialog::show(std::move(spec));
}

// redraw() calls this before it compares keys, so an unreadable use_time is logged on each redraw
// of a card in use, not just when the card changes.
QString QueuePageState::getFormatTime() const
{
    bool ok = true;
    const QString text = queue::formatUseTime(previous_.value("use_time", Json()), &ok);
    if (!ok) Log::error(QStringLiteral("use_time err not an integer: ") + Log::recordText(previous_.value("use_time", Json())));
    return text;
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kPad = 16;
constexpr int kButtonHeight = 38;
constexpr int kQueueButtonY = 56;  // "取消排队" right under the title

QLabel* whiteLabel(const QString& text, int size, int weight, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(appFont(size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    return label;
}

} // namespace

QueuePage::QueuePage(const HomeContext& context, UserPtr user, QWidget* parent)
    : HomeView(context, std::move(user), parent)
{
    setObjectName(QStringLiteral("QueuePage"));
    setFixedSize(kWidth, kHeight);
    state_ = new QueuePageState(context_.toMethod, this);
    connect(state_, &QueuePageState::changed, this, &QueuePage::redraw);
    // An empty key matches no built key, as those contain their separators, so a theme change
    // forces a rebuild.
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, [this] {
        shownKey_.clear();
        redraw();
    });
    // The record the card is made with is its first view: it is only adopted.
    state_->update(user_);
    // Draws the card for a null user too, where update() returns without a signal. After a real
    // update the key already matches and this call ends early.
    redraw();
}

void QueuePage::setUser(UserPtr user)
{
    HomeView::setUser(user);
    state_->update(user);
}

void QueuePage::setBoxes(QWidget* row, const QStringList& digits, int width)
{
    // The row must already have a QHBoxLayout, since the cast is not checked.
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    for (int i = 0; i < digits.size(); ++i) {
        auto* box = whiteLabel(digits[i], width > 24 ? 20 : 18, QFont::Bold, row);
        box->setObjectName(QStringLiteral("digit"));
        box->setAlignment(Qt::AlignCenter);
        box->setFixedSize(width, 34);
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("QLabel{background:rgba(255,255,255,46);border-radius:4px;}"));
        layout->addWidget(box);
    }
}

void QueuePage::redraw()
{
    Json& record = const_cast<Json&>(state_->previous());
    if (record.is_object() && !record.contains("res_state")) record["res_state"] = 0;
    const qint64 state = recordread::integer(record, "res_state", 0);
    const bool queued = state == resStateMap::queue;
    const bool ready = state == resStateMap::applySuccess;
    const bool inUse = state == resStateMap::inuse;
    const QString zoneName = jsonText(record, "zone_name");
    // Digits and time stay empty in states that do not show them, so a change of queue_no during
    // use leaves the key alone.
    const QStringList digits = queued ? queue::digitBoxes(record.value("queue_no", Json())) : QStringList();
    const QString time = inUse ? state_->getFormatTime() : QString();
    // Holds what the card displays: moving from place 12 to 11 changes it, a change of coin does
    // not. A newly displayed value has to be added here, or its changes will not be drawn. The
    // strings go in through one arg() call, so a "%2" inside a zone name is not taken for a
    // placeholder.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(state).arg(zoneName, digits.join(QString()), time, GlobalNotify::instance()->themeMode());
    // Keeping the widgets when nothing changed also keeps a button press in progress from being
    // cut off.
    if (key == shownKey_) return;  // nothing the card shows has changed
    shownKey_ = key;
    shownState_ = state;

    // Deletes the labels and buttons with it, and their connections. The pointer is reset because
    // the early return below can leave the card without a body.
    delete body_;
    body_ = nullptr;
    // Asked for before the early return, so that the old background also goes when the card
    // becomes empty.
    update();
    if (!queued && !ready && !inUse) return;

    body_ = new QWidget(this);
    body_->setGeometry(rect());
    const QString suffix = queued ? QStringLiteral(" 排队中...") : ready ? QStringLiteral(" 申请成功") : QStringLiteral(" 使用中...");
    auto* title = whiteLabel(QString(), 15, QFont::Bold, body_);
    title->setObjectName(QStringLiteral("title"));
    title->setGeometry(kPad, 18, kWidth - 2 * kPad, 24);
    const QString full = zoneName + suffix;
    title->setText(title->fontMetrics().elidedText(full, Qt::ElideRight, title->width()));
    // The full name stays available here when the visible title is shortened.
    title->setAccessibleName(full);

    auto* line = new QWidget(body_);
    line->setObjectName(QStringLiteral("line"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (queued) {
        row->addWidget(whiteLabel(QStringLiteral("您当前排第"), 14, QFont::Normal, line));
        auto* boxes = new QWidget(line);
        boxes->setObjectName(QStringLiteral("queueBoxes"));
        auto* boxRow = new QHBoxLayout(boxes);
        boxRow->setContentsMargins(2, 0, 2, 0);
        boxRow->setSpacing(4);
        setBoxes(boxes, digits, 26);
        row->addWidget(boxes);
        row->addWidget(whiteLabel(QStringLiteral("位"), 14, QFont::Normal, line));
    } else if (inUse) {
        QStringList hours, minutes;
        // Splits off the last two characters as minutes: "0102" gives 01 and 02, "10005" gives 100
        // and 05.
        for (int i = 0; i < time.size(); ++i) (i < time.size() - 2 ? hours : minutes) << QString(time[i]);
        row->setSpacing(3);
        row->addWidget(whiteLabel(QStringLiteral("已使用"), 14, QFont::Normal, line));
        for (const auto& [name, digitsOf, unit] :
             {std::tuple{"hourBoxes", hours, QStringLiteral("小时")}, std::tuple{"minuteBoxes", minutes, QStringLiteral("分钟")}}) {
            auto* boxes = new QWidget(line);
            boxes->setObjectName(QString::fromLatin1(name));
            auto* boxRow = new QHBoxLayout(boxes);
            boxRow->setContentsMargins(1, 0, 1, 0);
            boxRow->setSpacing(2);
            setBoxes(boxes, digitsOf, 22);
            row->addWidget(boxes);
            row->addWidget(whiteLabel(unit, 14, QFont::Normal, line));
        }
    }
    // The line needs its final size before it can be centred below.
    line->adjustSize();
    // Queued: the title, "取消排队" under it, and the position below the button.
    // Otherwise the time between the title and the two buttons at the foot.
    const int buttonsY = queued ? kQueueButtonY : kHeight - kPad - kButtonHeight;
    const int belowButton = buttonsY + kButtonHeight;
    // Centred across the card. When queued it is also centred in height, between the button's
    // lower edge at 56 + 38 = 94 and the 16 px margin at the foot.
    line->move((kWidth - line->width()) / 2,
               queued ? belowButton + (kHeight - kPad - belowButton - line->height()) / 2 : 70);

    auto button = [this](const QString& text, QSize size, bool primary) {
        auto* b = new FilledButton(text, size, 6, body_);
        b->setAccessibleName(text);
        b->setFont(appFont(14, primary ? QFont::Bold : QFont::Normal));
        b->setColors(primary ? QColor::fromRgba(0xFF006BFD) : QColor(255, 255, 255, 46), Qt::white);
        return b;
    };
    if (queued) {
        auto* cancel = button(QStringLiteral("取消排队"), QSize(kWidth - 2 * kPad, kButtonHeight), false);
        cancel->setObjectName(QStringLiteral("cancelQueue"));
        cancel->move(kPad, buttonsY);
        connect(cancel, &QAbstractButton::clicked, state_, &QueuePageState::endFlowFn);
    } else {
        // Two equal buttons and a 10 px gap fill the space between the margins: a width of 300
        // would give 129 each, the second from 155 to 284.
        const int w = (kWidth - 2 * kPad - 10) / 2;
        auto* logout = button(QStringLiteral("注销"), QSize(w, kButtonHeight), false);
        logout->setObjectName(QStringLiteral("logout"));
        logout->move(kPad, buttonsY);
        connect(logout, &QAbstractButton::clicked, state_, &QueuePageState::endFlowFn);
        auto* again = button(QStringLiteral("重新连接"), QSize(w, kButtonHeight), true);
        again->setObjectName(QStringLiteral("reconnect"));
        again->move(kPad + w + 10, buttonsY);
        connect(again, &QAbstractButton::clicked, state_, &QueuePageState::launchAgain);
    }
    // Needed because a child created after its parent is visible stays hidden until it is shown.
    body_->show();
}

void QueuePage::paintEvent(QPaintEvent*)
{
    // A granted session shares the queue's background; just the running one has its own.
    const bool queued = shownState_ == resStateMap::queue || shownState_ == resStateMap::applySuccess;
    if (!queued && shownState_ != resStateMap::inuse) return;  // the card keeps its place empty
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    // Set before either drawing path, so the image and the gradient both get the rounded corners.
    p.setClipPath(clip);
    const Json path = themeValue(GlobalNotify::instance()->theme(), "home", queued ? "queenbg" : "leftuse");
    const QPixmap image = path.is_string() ? loginassets::pixmap(toQ(path.get<std::string>())) : QPixmap();
    if (!image.isNull()) {
        p.drawPixmap(rect(), image);
        return;
    }
    // Reached when the theme names no image path or the image cannot be loaded, so the white text
    // still has a coloured ground.
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, queued ? QColor::fromRgba(0xFF2F6BFF) : QColor::fromRgba(0xFF1FB59A));
    g.setColorAt(1, queued ? QColor::fromRgba(0xFF1B2F6E) : QColor::fromRgba(0xFF135A6E));
    p.fillRect(rect(), g);
}

} // namespace quma
