// The Windows client (app.exe) under wine64 signed in by text message and
// buying coins: the sign-in QR code is never scanned, so the phone number and
// the code the service sent are typed into the text-message form (its countdown
// read off the screen); past the WeChat binding and the new-user gift, the
// shop's first coin pack is bought, its payment code read off the screen with
// zbar names the order the service made, the service is told the order is paid
// and the user card's balance changes on the screen; then the close through the
// title bar ends the program with 0.
//
// Runs under tests/win/run_wine_e2e.sh, with the Wine set-up of wine_world.h.
#include "support/qr_read.h"
#include "wine_world.h"

#include <QGuiApplication>

namespace {

using namespace e2e;

// The sign-in screen's text-message form (window coordinates, 1200 x 700).
const QPoint kPhoneTab(897, 183);     // "短信登录"
const QPoint kPhoneField(810, 279);
const QPoint kSendCode(956, 346);     // "发送验证码"
// Once the code is sent the hint line shows under the code field and the centred
// form moves up: the code field, and the countdown where "发送验证码" was.
const QPoint kCodeField(760, 336);
const QPoint kCountdown(956, 336), kCountdownSize(80, 24);
const QPoint kSignInButton(836, 473); // "登录"
const QPoint kGiftAccept(599, 457);   // "开心收下" of the new-user gift
// The shop.
const QPoint kShopEntry = sideMenuEntry(1);
const QPoint kFirstPackPrice(414, 255);  // "¥10" of the 100-coin pack
// The payment popup: a 399 x 452 card centred in the window, its 158 x 158 code
// 3 px inside a 164 px wide box, centred across the card 148 px below its top.
const QPoint kPayCard((1200 - 399) / 2, (700 - 452) / 2);
const QPoint kPayCode = kPayCard + QPoint((399 - 164) / 2 + 3, 148 + 3), kPayCodeSize(158, 158);

constexpr quint32 kHintGrey = 0x78808F;  // the countdown's colour

class WineShop : public WineWorld {
protected:
    // Under Wine a press can land while the screen under it is still being drawn, and polls come slower.
    WineShop() { pressBoundMs = 30000, pollBoundMs = 20000; }
    // The last "text-message code for <phone> (mode N): <code>" line the service printed.
    QRegularExpressionMatch lastTextMessage()
    {
        serviceOutput += QString::fromUtf8(service.readAll());
        static const QRegularExpression line(QStringLiteral("text-message code for (\\d+) \\(mode (-?\\d+)\\): (\\d+)"));
        QRegularExpressionMatch last;
        for (auto it = line.globalMatch(serviceOutput); it.hasNext();) last = it.next();
        return last;
    }
    // The payment code in the popup as zbar reads it.
    QString payCode() { return quma::test::readQrCode(windowImage(kPayCode, kPayCodeSize), QStringLiteral("wine_pay_code")); }
    QString serviceOutput;
};

} // namespace

TEST_F(WineShop, PhoneSignInBuyCoinsPaidAndClose)
{
    // The sign-in QR code is never scanned; orders are paid only when told.
    ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/options"), {{"scan_delay_ms", -1}, {"pay_delay_ms", -1}})
                    .is_object());
    ASSERT_NO_FATAL_FAILURE(startApp(appEnvironment()));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getwxqrcode")) >= 1 || app.state() == QProcess::NotRunning; },
                        homeBoundMs)) << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();

    // The number typed into the form, "发送验证码": the service sends a code to it.
    const QString phone = QStringLiteral("13912345678");
    ASSERT_NE(QString::fromStdString(serviceUser().value("phone", "")), phone) << "a number the account does not have yet";
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("getcaptcha")) >= 1) return true;
        press(kPhoneTab);
        typeInto(kPhoneField, phone);
        press(kSendCode);
        return waitFor([&] { return countRequests(QStringLiteral("getcaptcha")) >= 1; }, 3000);
    }, 60000)) << appLog().toStdString();
    QRegularExpressionMatch sent;
    ASSERT_TRUE(waitFor([&] { return (sent = lastTextMessage()).hasMatch(); }, 10000)) << serviceOutput.toStdString();
    EXPECT_EQ(sent.captured(1).toStdString(), phone.toStdString());
    const QString code = sent.captured(3);
    EXPECT_EQ(code.size(), 6);

    // The button counts down in its place ("60s", "59s", ...), in grey.
    const TextReader countdownReader(14, QFont::Normal);
    QStringList labels = {QStringLiteral("发送验证码")};
    for (int s = 60; s >= 40; --s) labels << QString::number(s) + QLatin1Char('s');
    // Lit: near the countdown's grey (the dark field's blend stays far from it).
    const auto grey = [](quint32 rgb) {
        int off = 0;
        for (int shift : {16, 8, 0}) off += std::abs(int((rgb >> shift) & 0xFF) - int((kHintGrey >> shift) & 0xFF));
        return off < 80;
    };
    TextReader::Reading countdown;
    EXPECT_TRUE(waitFor([&] {
        countdown = countdownReader.read(frame(), kCountdown - kCountdownSize / 2, kCountdownSize, grey, labels);
        return countdown.text.endsWith(QLatin1Char('s')) && countdown.distance < 0.25;
    }, 10000)) << countdown.text.toStdString() << " distance " << countdown.distance << ", width ratio " << countdown.widthRatio;

    // The code typed, "登录": the service checks it and issues the token the user polls carry.
    typeInto(kCodeField, code);
    ASSERT_TRUE(pressUntil(kSignInButton, QStringLiteral("checkcaptcha"), 1)) << appLog().toStdString();
    const Json check = requests(QStringLiteral("checkcaptcha"))[0].value("body", Json::object());
    EXPECT_EQ(check.value("phone", ""), phone.toStdString()) << check.dump();
    EXPECT_EQ(check.value("code", ""), code.toStdString()) << check.dump();
    ASSERT_TRUE(waitFor([&] { return polls() >= 2 || app.state() == QProcess::NotRunning; }, homeBoundMs)) << appLog().toStdString();
    const Json state = serviceState();
    EXPECT_FALSE(state["login_qr"].value("scanned", true)) << "signed in by the text message only";
    EXPECT_EQ(state["user"].value("phone", ""), phone.toStdString());
    const Json last = requests(QStringLiteral("getuserinfo")).back();
    EXPECT_GE(last.value("received_ms", 0), requests(QStringLiteral("checkcaptcha"))[0].value("received_ms", 0));
    EXPECT_FALSE(last["headers"].value("Authorization", "").empty()) << last.dump();

    // The WeChat binding dialog closes once the service has bound it; the new-user gift
    // is kept and shown, and "开心收下" forgets it (nothing else empties the text).
    ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return storedSettings().value("new_user_ctivity", "") == "101-120-72"; }, 30000))
        << storedSettings().dump();
    ASSERT_TRUE(waitFor([&] {
        if (storedSettings().value("new_user_ctivity", "x").empty()) return true;
        press(kGiftAccept);
        return waitFor([&] { return storedSettings().value("new_user_ctivity", "x").empty(); }, 3000);
    }, 40000)) << storedSettings().dump();

    // The user card: the account's name and balance, read off the screen.
    const TextReader nameReader(14, 800), coinReader(16, QFont::Bold);
    const QStringList names = {QStringLiteral("澜舟体验官"), phone};
    const QStringList coins = {QStringLiteral("1,280"), QStringLiteral("1,380"), QStringLiteral("1,180"), QStringLiteral("0")};
    auto r = readUntil(nameReader, kName, kNameSize, names[0], names);
    EXPECT_EQ(r.text.toStdString(), names[0].toStdString()) << "distance " << r.distance << ", width ratio " << r.widthRatio;
    r = readUntil(coinReader, kCoin, kCoinSize, coins[0], coins);
    ASSERT_EQ(r.text.toStdString(), coins[0].toStdString()) << "distance " << r.distance << ", width ratio " << r.widthRatio;

    // The shop, its first coin pack's price: one order, its payment code on the screen names it.
    ASSERT_TRUE(pressUntil(kShopEntry, QStringLiteral("/mall"), 1)) << appLog().toStdString();
    ASSERT_TRUE(twoMorePolls());
    ASSERT_TRUE(pressUntil(kFirstPackPrice, QStringLiteral("nativeprepay"), 1)) << appLog().toStdString();
    const Json asked = requests(QStringLiteral("nativeprepay"));
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    EXPECT_EQ(asked[0]["body"].value("sale_id", Json()), Json(101)) << asked.dump();
    const Json order = serviceState().value("pending_order", Json());
    ASSERT_TRUE(order.is_object() && order["id"].is_string()) << order.dump();
    const QString orderUrl =
        QStringLiteral("http://127.0.0.1:%1/pay?order=%2").arg(port).arg(QString::fromStdString(order["id"].get<std::string>()));
    QString read;
    EXPECT_TRUE(waitFor([&] { return (read = payCode()) == orderUrl; }, 20000))
        << "read " << read.toStdString() << ", expected " << orderUrl.toStdString();
    EXPECT_EQ(serviceUser().value("coin", 0), 1280) << "not paid yet";

    // Paid at the service: the next user poll carries the coins, the card shows them.
    ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/pay"), Json::object()).is_object());
    EXPECT_TRUE(serviceState().value("pending_order", Json()).is_null());
    r = readUntil(coinReader, kCoin, kCoinSize, coins[1], coins);
    EXPECT_EQ(r.text.toStdString(), coins[1].toStdString()) << "distance " << r.distance << ", width ratio " << r.widthRatio;
    EXPECT_EQ(countRequests(QStringLiteral("nativeprepay")), 1);

    // Close through the title bar and its confirmation: the program ends with 0.
    ASSERT_NO_FATAL_FAILURE(closeThroughTitleBar());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");  // this process only draws reference texts
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
