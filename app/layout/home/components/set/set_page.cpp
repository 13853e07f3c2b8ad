/*
 * Builds the settings page as one scrolling column and runs its actions: renaming, binding WeChat,
 * opening the agreements and logging out. Handlers change a few fields, namely the saved and
 * edited names, the page's own user record and the link addresses, and showState derives from them
 * which rows are visible. Server calls are detached coroutines that reach the page through a
 * QPointer and test it after the wait, as the page may be gone by then. Two user records meet
 * here: pageRecord_, fetched by the page, and user_, handed down by the window; a new binding is
 * recognised by comparing them.
 */
#include "layout/home/components/set/set_page.h"

#include "http/api.h"
#include "layout/common/bing_wechat_dialog.h"
#include "layout/common/filled_button.h"
#include "layout/common/pop_window_dialog.h"  // completes top_menu.h
#include "layout/common/theme_color.h"
#include "layout/common/top_menu.h"
#include "layout/home/components/set/basis_set.h"
#include "layout/home/home_views.h"
#include "layout/login/login_assets.h"
#include "utils/app_info.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"
#include "widget/thin_scroll.h"
#include "widget/url_opener.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

namespace quma {

namespace renamerule {
// Returns the text to show, or an empty text when the name is accepted. It expects a trimmed name,
// so one made only of spaces arrives empty and is refused. The length is counted in UTF-16 units:
// a character outside the basic plane, such as most emoji, counts as two.
QString refusal(const QString& trimmedName)
{
    if (trimmedName.size() > kMaxLength) return QStringLiteral("用户名长度不能超过15字符");
    if (trimmedName.isEmpty()) return QStringLiteral("用户名长度不能为空");
    return {};
}
} // namespace renamerule

// An underlined text that opens a link: a button for the keyboard and screen readers.
class LinkText : public QAbstractButton {
public:
    LinkText(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        QFont face = appFont(14);
        face.setUnderline(true);
        setFont(face);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // One pixel more than the measured text, so that rounding does not clip the last letter.
        return {metrics.horizontalAdvance(text()) + 1, 20};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(QColor::fromRgba(0xFF006BFD));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

namespace {

// Turns null when the page is destroyed, so current() returns null while no page exists. A newly
// built page replaces the former one here.
QPointer<SetPage> g_setPage;

constexpr QRgb kAccent = 0xFF006BFD;

// One line of text; its row is a fixed 1.5 times the text size, so the column's
// places do not depend on the face's metrics.
QLabel* plainText(const QString& text, int px, int weight, QWidget* parent, const char* name)
{
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(appFont(px, weight));
    label->setFixedHeight(px * 3 / 2);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

FilledButton* button(const QString& text, QSize size, QWidget* parent, const char* name)
{
    auto* b = new FilledButton(text, size, 6, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(appFont(14));
    b->setColors(QColor::fromRgba(kAccent), Qt::white);
    b->setAccessibleName(text);
    return b;
}

void setTextColor(QWidget* widget, QColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QString css(QColor c)
{
    // Writes a colour for a style sheet, with alpha from 0 to 255 like the other channels:
    // 0xFF006BFD gives "rgba(0,107,253,255)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A text of a record; "" when absent or not a text.
QString textOf(const Json& record, const char* key)
{
    return jsonText(record, key);
}

// The error answers of the user-information call ({"code": -1}, the reply's "ret")
// are no user record: a binding can only be told against a record of the user.
bool isUserRecord(const Json& record)
{
    return record.is_object() && record.contains("uid");
}

// A record without the key counts as not bound here, whereas bindSectionShown wants the key to be
// present with an empty text.
bool hasWxOpenid(const Json& record)
{
    if (!record.is_object()) return false;
    auto it = record.find("wx_openid");
    return it != record.end() && !index::isEmpty(*it);
}

} // namespace

SetPage::SetPage(const HomeContext& context, UserPtr user, QWidget* parent) : HomeView(context, std::move(user), parent)
{
    setObjectName(QStringLiteral("SetPage"));
    g_setPage = this;

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}") + thinScrollBarCss());
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent; setWidget at the end of the layout hands it over to the scroll area,
    // which then owns it.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("content"));
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    // The scrolling area starts under the title bar, so that neither its bar nor
    // scrolled rows pass under it: the column's first row sits right at its top,
    // 30 below the page's edge, and the bottom margin gives back those 2 pixels so
    // that the column still fits a window of the default height.
    column->setContentsMargins(23, 0, 23, 14);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // applyTheme recolours the texts gathered in titles_ and labels_, so a text added to the
    // column has to join one of the two lists to follow the skin.
    titles_ << plainText(QStringLiteral("基础信息"), 16, 800, content_, "infoTitle");
    column->addWidget(titles_.back());
    column->addSpacing(16);
    labels_ << plainText(QStringLiteral("用户名"), 14, QFont::Normal, content_, "nameLabel");
    column->addWidget(labels_.back());
    column->addSpacing(8);
    nameField_ = new QLineEdit(content_);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setAccessibleName(QStringLiteral("用户名"));
    nameField_->setFixedSize(280, 44);
    nameField_->setFont(appFont(14));
    column->addWidget(nameField_);

    renameRow_ = new QWidget(content_);
    auto* renameRow = new QHBoxLayout(renameRow_);
    // The 12 pixels above the buttons belong to the row itself and not to the column, so they
    // vanish with it when showState hides the row. The binding section below carries its own 24
    // pixels for the same reason.
    renameRow->setContentsMargins(0, 12, 0, 0);
    renameRow->setSpacing(10);
    save_ = button(QStringLiteral("保存"), QSize(80, 36), renameRow_, "save");
    cancel_ = button(QStringLiteral("取消"), QSize(80, 36), renameRow_, "cancel");
    renameRow->addWidget(save_);
    renameRow->addWidget(cancel_);
    renameRow->addStretch(1);
    column->addWidget(renameRow_);

    bindSection_ = new QWidget(content_);
    auto* bindColumn = new QVBoxLayout(bindSection_);
    bindColumn->setContentsMargins(0, 24, 0, 0);
    bindColumn->setSpacing(10);
    labels_ << plainText(QStringLiteral("绑定微信"), 14, QFont::Normal, bindSection_, "bindLabel");
    bindColumn->addWidget(labels_.back());
    bind_ = button(QStringLiteral("绑定微信"), QSize(170, 36), bindSection_, "bind");
    bindColumn->addWidget(bind_);
    column->addWidget(bindSection_);

    column->addSpacing(28);
    basisSet_ = new BasisSet(content_);
    column->addWidget(basisSet_);

    column->addSpacing(28);
    titles_ << plainText(QStringLiteral("关于澜舟"), 18, QFont::Bold, content_, "aboutTitle");
    column->addWidget(titles_.back());
    column->addSpacing(12);
    auto* logo = new QLabel(content_);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(50, 50);
    logo->setScaledContents(true);
    logo->setPixmap(loginassets::pixmap(QStringLiteral("images/logo.png")));
    column->addWidget(logo);
    column->addSpacing(6);
    labels_ << plainText(QStringLiteral("澜舟"), 16, QFont::Bold, content_, "productName");
    column->addWidget(labels_.back());
    column->addSpacing(4);
    version_ = plainText(QStringLiteral("版本："), 14, QFont::Normal, content_, "version");
    labels_ << version_;
    column->addWidget(version_);
    column->addSpacing(6);
    auto* links = new QWidget(content_);
    links->setObjectName(QStringLiteral("links"));
    links->setFixedHeight(20);
    auto* linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(0);
    userLink_ = new LinkText(QStringLiteral("用户协议"), links);
    userLink_->setObjectName(QStringLiteral("userAgreement"));
    // A widget and not layout spacing, because showState has to hide the gap when one of the links
    // is missing.
    linkGap_ = new QWidget(links);
    linkGap_->setFixedWidth(12);
    privacyLink_ = new LinkText(QStringLiteral("隐私政策"), links);
    privacyLink_->setObjectName(QStringLiteral("privacy"));
    linkRow->addWidget(userLink_);
    linkRow->addWidget(linkGap_);
    linkRow->addWidget(privacyLink_);
    linkRow->addStretch(1);
    column->addWidget(links);
    column->addSpacing(16);
    logout_ = button(QStringLiteral("退出登录"), QSize(120, 44), content_, "logout");
    column->addWidget(logout_);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget fills it: the page's own colour shows through

    connect(save_, &QAbstractButton::clicked, this, &SetPage::renameFn);
    connect(cancel_, &QAbstractButton::clicked, this, &SetPage::cancelRename);
    connect(bind_, &QAbstractButton::clicked, this, &SetPage::getWxQrcodeFn);
    connect(userLink_, &QAbstractButton::clicked, this, [this] { toProtocol(QStringLiteral("u")); });
    connect(privacyLink_, &QAbstractButton::clicked, this, [this] { toProtocol(QStringLiteral("p")); });
    connect(logout_, &QAbstractButton::clicked, this, &SetPage::logoutFn);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &SetPage::applyTheme);

    // Opening: the record's name, then the page's own record, the version and the links.
    const QString name = user_ ? textOf(*user_, "name") : QString();
    // Both names start out equal, so the save and cancel buttons stay hidden until the user types
    // something different.
    savedName_ = name;
    editedName_ = name;
    nameField_->setText(name);
    // Only the user's edits: the page's own setText (opening, "取消") is no edit.
    connect(nameField_, &QLineEdit::textEdited, this, &SetPage::onNameEdited);
    version_->setText(QStringLiteral("版本：") + appVersion());
    // Reads the addresses before showState, which shows a link only if its address is there.
    intProtocol();
    applyTheme();
    showState();
    // Comes last, when all widgets exist, because the coroutine ends in showState. Until the reply
    // arrives the page has no record of its own and the binding section stays hidden.
    detach(getUserInfoFn(QPointer<SetPage>(this)));
}

SetPage::~SetPage() = default;

SetPage* SetPage::current() { return g_setPage; }

QAbstractButton* SetPage::saveButton() const { return save_; }
QAbstractButton* SetPage::cancelButton() const { return cancel_; }
QAbstractButton* SetPage::bindButton() const { return bind_; }
QAbstractButton* SetPage::logoutButton() const { return logout_; }
QAbstractButton* SetPage::userAgreementLink() const { return userLink_; }
QAbstractButton* SetPage::privacyLink() const { return privacyLink_; }
BingWechatDialog* SetPage::bindDialog() const { return bindDialog_; }

bool SetPage::bindSectionShown() const
{
    // Only a record that says "no WeChat yet" (an empty text) offers the binding.
    if (!pageRecord_.is_object()) return false;
    auto it = pageRecord_.find("wx_openid");
    // An empty text gives true. A missing key, a null or a filled text gives false, so an error
    // answer such as {"code": -1} also keeps the section hidden.
    return it != pageRecord_.end() && it->is_string() && it->get<std::string>().empty();
}

QCoro::Task<> SetPage::getUserInfoFn(QPointer<SetPage> self)
{
    Json reply;
    try {
        reply = co_await bindsource::fetchUserInfo();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("getUserInfoFn err ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // The page may have been closed during the wait; the guarded pointer is then null and the
    // reply is dropped.
    if (!self) co_return;
    // A null or empty reply keeps the record the page has. An error object passes and is stored,
    // but without a "uid" noticeBinding ignores it.
    if (reply.is_null() || (reply.is_string() && reply.get<std::string>().empty())) co_return;
    self->pageRecord_ = reply;
    self->showState();
}

void SetPage::setUser(UserPtr user)
{
    // The base class has to take the new record first, because noticeBinding compares user_ with
    // the page's own record.
    HomeView::setUser(std::move(user));
    noticeBinding();
}

void SetPage::noticeBinding()
{
    try {
        // Goes on only at the change from unbound to bound: the page's record must be a real user
        // record without an openid, and the window's record must have one. Before the page's own
        // fetch has succeeded nothing is announced.
        if (!user_ || !isUserRecord(pageRecord_) || hasWxOpenid(pageRecord_) || !hasWxOpenid(*user_)) return;
        // Only the dialog this page opened: another screen's dialog stays.
        if (bindDialog_ && bindDialog_->isOpen()) bindDialog_->closeDialog();
        GlobalToast::showSuccessToast(QStringLiteral("绑定微信成功"), {150, 36});
        // From now on the page's record has the openid too, so the next record from the window
        // does not announce the binding again, and showState hides the section.
        pageRecord_ = *user_;
        showState();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("【set】wx_openid err :") + QString::fromUtf8(e.what()));
    }
}

void SetPage::onNameEdited(const QString& text)
{
    // Only the copy is trimmed, the field keeps what was typed. With the saved name "Ann", typing
    // "Ann " leaves both names equal and the buttons hidden.
    editedName_ = text.trimmed();
    showState();
}

void SetPage::cancelRename()
{
    // setText does not emit textEdited, so onNameEdited will not run: the edited name has to be
    // put back by hand and the row refreshed below.
    editedName_ = savedName_;
    nameField_->setText(savedName_);
    showState();
}

void SetPage::renameFn()
{
    if (renaming_) return;  // one rename at a time
    const QString refusal = renamerule::refusal(editedName_);
    if (!refusal.isEmpty()) {
        GlobalToast::showErrorToast(refusal, 36);
        return;
    }
    Log::info("current action rename");
    // Set before the coroutine starts and cleared in rename once the request has ended, so a
    // second press in between does nothing.
    renaming_ = true;
    detach(rename(QPointer<SetPage>(this), editedName_));
}

// The name is taken by value, since the user can go on typing while the request runs. What is sent
// and later saved is the text at the time of the press.
QCoro::Task<> SetPage::rename(QPointer<SetPage> self, QString name)
{
    Json reply;
    try {
        Json params = Json::object();
        params["new_name"] = toStd(name);
        reply = co_await api::renameReply(std::move(params));
    } catch (const std::exception& e) {
        // Does not return here: the code below still has to clear renaming_, or no further rename
        // could be started on this page.
        Log::error(QStringLiteral("renameFn err ") + QString::fromUtf8(e.what()));
    }
    if (self) self->renaming_ = false;
    // A refusal was shown by the request layer; the name stays in the field to be tried again.
    if (!api::succeeded(reply)) co_return;
    // Said even when the page was left meanwhile: the name was changed all the same.
    GlobalToast::showSuccessToast(QStringLiteral("操作成功"), {150, 36});
    if (!self) co_return;
    // The new name reaches the left column with the next user record from the server.
    self->savedName_ = name;
    self->showState();
}

void SetPage::getWxQrcodeFn()
{
    if (qrLoading_) return;  // a second press while fetching
    qrLoading_ = true;
    detach(fetchBindCode(QPointer<SetPage>(this)));
}

QCoro::Task<> SetPage::fetchBindCode(QPointer<SetPage> self)
{
    Json reply;
    try {
        reply = co_await bindsource::fetchQrcode();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("getWxQrcodeFn err ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // Cleared before the reply is looked at, so that the early return below does not leave the
    // button dead.
    self->qrLoading_ = false;
    QString code;
    // Without this key, as after a failed fetch, the code stays empty and the dialog is opened all
    // the same.
    if (reply.is_object() && reply.contains("qrcode_buff")) {
        const QString buff = jsonText(reply, "qrcode_buff");
        const int comma = buff.indexOf(QLatin1Char(','));
        if (comma < 0) {
            Log::error(QStringLiteral("getWxQrcodeFn err qrcode_buff has no ','"));
            co_return;
        }
        // Keeps what follows the first comma, so "head,BODY" gives "BODY". A text with no comma
        // was turned away above and opens no dialog.
        code = buff.mid(comma + 1);
    }
    // Closes a dialog still open from an earlier press, so two codes are not on screen together;
    // bindDialog_ then points to the newest one, which noticeBinding closes.
    if (self->bindDialog_ && self->bindDialog_->isOpen()) self->bindDialog_->closeDialog();
    // The page notices the binding itself through the records the window hands down.
    auto* dialog = new BingWechatDialog(code, false, self->window());
    self->bindDialog_ = dialog;
    dialog->open();
}

void SetPage::intProtocol()
{
    // The addresses are copied from the store as the page opens; an empty one hides its link in
    // showState.
    userAgreementUrl_ = storeage::getDataFromCache(QStringLiteral("uprotocol"));
    privacyUrl_ = storeage::getDataFromCache(QStringLiteral("pprotocol"));
}

void SetPage::toProtocol(const QString& which)
{
    // "u" chooses the user agreement and any other text the privacy policy.
    const QString url = which == QStringLiteral("u") ? userAgreementUrl_ : privacyUrl_;
    Log::info(QStringLiteral("toprotocol_url: ") + url);
    // Both failures are thrown and caught right here, so they end in the same log line and leave
    // the page as it was. Strict parsing makes a malformed address invalid instead of repairing
    // it.
    try {
        const QUrl address(url, QUrl::StrictMode);
        if (!isWebAddress(address)) throw std::invalid_argument("not a web address: " + toStd(url));
        if (!openUrl(address)) throw std::runtime_error("the browser could not be started");
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("toProtocol err:") + QString::fromUtf8(e.what()));
    }
}

void SetPage::logoutFn()
{
    // The page ends no session itself: it passes the command to the window, and does nothing if no
    // callback was given.
    if (context_.toMethod) context_.toMethod(QStringLiteral("logout"), Json::object());
}

// Has to be called after a change to the edited or saved name, the page's record or the link
// addresses, because nothing else updates these rows.
void SetPage::showState()
{
    renameRow_->setVisible(editedName_ != savedName_);
    bindSection_->setVisible(bindSectionShown());
    userLink_->setVisible(!userAgreementUrl_.isEmpty());
    // The gap is shown only between two links; with one alone it would push the privacy link 12
    // pixels to the right.
    linkGap_->setVisible(!userAgreementUrl_.isEmpty() && !privacyUrl_.isEmpty());
    privacyLink_->setVisible(!privacyUrl_.isEmpty());
}

void SetPage::applyTheme()
{
    for (QLabel* title : titles_) setTextColor(title, themeColor("setting", "settingTitleColor", Qt::white));
    for (QLabel* label : labels_) setTextColor(label, themeColor("setting", "settingLabelColor", Qt::white));
    const Json border = themeValue(GlobalNotify::instance()->theme(), "setting", "inputBorder");
    // The border is drawn only if the theme gives its colour as an integer, read as ARGB. The mask
    // keeps the low 32 bits, so 4278217725 is 0xFF006BFD and gives "1px solid
    // rgba(0,107,253,255)", while a signed -1 becomes opaque white.
    const QString borderCss = border.is_object() && border.contains("border") && border["border"].is_number_integer()
        ? QStringLiteral("1px solid ") + css(QColor::fromRgba(QRgb(border["border"].get<qint64>() & 0xFFFFFFFF)))
        : QStringLiteral("none");
    const QColor text = themeColor("setting", "fontNormal", Qt::white);
    nameField_->setStyleSheet(QStringLiteral("QLineEdit{background:%1;border:%2;border-radius:6px;color:%3;"
                                             "padding:0 12px;}")
                                  .arg(css(themeColor("setting", "inputBg", Qt::transparent)), borderCss, css(text)));
    // Of the filled buttons only this one follows the skin; the others keep the accent colour set
    // in button().
    cancel_->setColors(themeColor("home", "text_bg", QColor(0xE4, 0xE4, 0xE4)), themeColor("home", "text", Qt::black));
    update();
}

void SetPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour is looked up at each paint, so the update() in applyTheme is enough to change the
    // background.
    p.fillRect(rect(), themeColor("", "homeBg", QColor::fromRgba(0xFF131921)));
}

void SetPage::resizeEvent(QResizeEvent* event)
{
    HomeView::resizeEvent(event);
    // The area starts below the title bar. In a page lower than that bar the height is held at 0
    // and does not turn negative.
    scroll_->setGeometry(0, TopMenu::kHeight, width(), std::max(0, height() - TopMenu::kHeight));
}

HomeView* makeSetPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new SetPage(context, std::move(user), parent);
}

} // namespace quma
