// The invite-code check: nothing is sent for an empty code or without a valid
// marker setting; the enciphered text decrypts with the key to uid, marker,
// milliseconds and the code as typed; the uid falls back to the stored one; the
// marker and the text before enciphering never reach the console, the log file
// or a report; one check at a time.
#include "invite_world.h"

#include "layout/home/components/activity/invite_code_check.h"
#include "layout/home/components/activity/invite_page.h"
#include "utils/log.h"

#include <QDateTime>
#include <openssl/evp.h>

using namespace quma;
using namespace quma::test;

namespace {

// Base64(IV + AES-256-CBC) back to the text, with the key.
QString decrypt(const QString& base64, const QByteArray& key)
{
    // The layout is a 16-byte IV followed by the cipher blocks.
    const QByteArray all = QByteArray::fromBase64(base64.toLatin1());
    // An IV and one block make 32 bytes. Padding gives even an empty text one full block, so a
    // valid message cannot be shorter.
    if (all.size() < 32) return QStringLiteral("<short>");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The decrypting call may write up to one block more than its input. The input is 16 bytes
    // shorter than this buffer, so the buffer is large enough.
    QByteArray out(all.size(), '\0');
    int len = 0, tail = 0;
    // The chain stops at the first step that fails. Only a pointer to the key is passed, so the
    // key must hold the full 32 bytes. The final step checks the padding, which is where a wrong
    // key normally shows.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(all.constData())) == 1
                    && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                         reinterpret_cast<const unsigned char*>(all.constData()) + 16, int(all.size() - 16)) == 1
                    && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    // Freed before the result is looked at, so that both ways out release it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return QStringLiteral("<undecryptable>");
    // The two lengths together give the text without its padding; the rest of the buffer is still
    // zeros and must be cut off. The error texts above hold no bar, so the caller finds fewer than
    // four fields in them.
    return QString::fromUtf8(out.left(len + tail));
}

class InviteCheckTest : public ActivityTest {
protected:
    // Runs the check to its end and returns its outcome, so the tests can look at the recorded
    // requests right afterwards.
    invitecheck::Outcome check(const Json& record, const QString& code)
    {
        return runTask(invitecheck::checkInviteCode(record, code));
    }
    // The four fields of the one check that was sent.
    QStringList sentFields(int index = 0)
    {
        const auto sent = server().requestsTo(kCheckInvitePath);
        // Returns an empty list if no such request was recorded, which a caller can detect by the
        // size.
        if (int(sent.size()) <= index) return {};
        const Json body = ActivityWorld::body(sent[size_t(index)]);
        const QString clear = decrypt(toQ(body["ciphertext"].get<std::string>()), QByteArray(kTestKey));
        // The code is everything after the third bar (it may hold bars itself).
        QStringList parts = clear.split(QLatin1Char('|'));
        // A text with too few bars is returned as it was split, so that a failed size check shows
        // what was really there.
        if (parts.size() < 4) return parts;
        // With the code "好友|7" the split gives five parts; the last two are joined again with a
        // bar, so the fourth field is the code as typed.
        return {parts[0], parts[1], parts[2], QStringList(parts.mid(3)).join(QLatin1Char('|'))};
    }
};

TEST_F(InviteCheckTest, AnEmptyCodeShowsTheHintAndSendsNothing)
{
    EXPECT_EQ(check(Json{{"uid", 42}}, QString()), invitecheck::Outcome::EmptyCode);
    settle();
    EXPECT_EQ(server().requestCount(kCheckInvitePath), 0);
    // An ASSERT, because the lines below read the first toast.
    ASSERT_EQ(world().toasts.size(), 1u);
    EXPECT_EQ(world().toasts[0].text, "请输入推荐码");
    EXPECT_EQ(world().toasts[0].kind, ToastSpec::Kind::Error);
}

TEST_F(InviteCheckTest, TheCiphertextDecryptsToTheFourFields)
{
    struct Case {
        const char* what;
        Json record;
        QString code;
        QString uid;
    };
    // The record's uid is 42 and the stored one 7, so the decrypted field shows which of them was
    // used. A uid given as text is not converted: "42" in quotes leads to 7.
    const std::vector<Case> cases = {
        {"the record's uid, the code as typed", Json{{"uid", 42}}, QStringLiteral("QM8K2X"), QStringLiteral("42")},
        {"blanks stay in the code", Json{{"uid", 42}}, QStringLiteral(" AB 12 "), QStringLiteral("42")},
        {"a bar and Chinese in the code", Json{{"uid", 42}}, QStringLiteral("好友|7"), QStringLiteral("42")},
        {"no uid in the record: the stored one", Json::object(), QStringLiteral("C1"), QStringLiteral("7")},
        {"a uid that is a text: the stored one", Json{{"uid", "42"}}, QStringLiteral("C2"), QStringLiteral("7")},
        {"an error map as the record: the stored one", Json{{"code", -1}}, QStringLiteral("C3"), QStringLiteral("7")},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count of one and the request at index 0 belong to
        // this case.
        server().clearRequests();
        // Times taken before and after the call enclose the moment of the check, so its
        // milliseconds can be tested without a fixed clock.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        EXPECT_EQ(check(c.record, c.code), invitecheck::Outcome::Sent) << c.what;
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        ASSERT_EQ(server().requestCount(kCheckInvitePath), 1) << c.what;
        const RecordedRequest sent = server().requestsTo(kCheckInvitePath)[0];
        const Json body = ActivityWorld::body(sent);
        // Sent as given: the code and the ciphertext, no uid in the body; the header still has it.
        EXPECT_EQ(body.size(), 2u) << c.what;
        EXPECT_EQ(toQ(body["invite_code"].get<std::string>()), c.code) << c.what;
        // The header carries the stored uid in all cases, also when the ciphertext holds the
        // record's 42.
        EXPECT_EQ(sent.header("Uid"), "7") << c.what;
        const QStringList fields = sentFields();
        ASSERT_EQ(fields.size(), 4) << c.what;
        EXPECT_EQ(fields[0], c.uid) << c.what;
        EXPECT_EQ(fields[1], kTestMarker) << c.what;
        // A field that is not a number becomes 0 here and then fails the lower bound.
        const qint64 ms = fields[2].toLongLong();
        EXPECT_GE(ms, before) << c.what;
        EXPECT_LE(ms, after) << c.what;
        EXPECT_EQ(fields[3], c.code) << c.what;
    }
}

TEST_F(InviteCheckTest, TheSameCodeTwiceGivesTwoCiphertexts)
{
    check(Json{{"uid", 42}}, QStringLiteral("SAME"));
    check(Json{{"uid", 42}}, QStringLiteral("SAME"));
    const auto sent = server().requestsTo(kCheckInvitePath);
    ASSERT_EQ(sent.size(), 2u);
    // The IV and the time both go into the message, so a repeated code must not be recognisable by
    // a repeated ciphertext. The two lines below show that both still decrypt to the same code.
    EXPECT_NE(ActivityWorld::body(sent[0])["ciphertext"], ActivityWorld::body(sent[1])["ciphertext"]);
    EXPECT_EQ(sentFields(0)[3], "SAME");
    EXPECT_EQ(sentFields(1)[3], "SAME");
}

// A marker is a string of exactly six ASCII letters or digits. Each case breaks one part of that
// rule and must stop the check before anything is sent.
TEST_F(InviteCheckTest, NoCheckWithoutAValidMarker)
{
    struct Case {
        const char* what;
        // Kept as Json and not as a string, so that the null value and the number can be written
        // to the configuration too.
        Json marker;
    };
    const std::vector<Case> cases = {
        {"missing", Json()},
        {"empty", Json("")},
        {"five characters", Json("Ab3d5")},
        {"seven characters", Json("Ab3d5f7")},
        {"a dash", Json("Ab-d5f")},
        {"a blank", Json("Ab d5f")},
        {"non-ASCII letters", Json("甲乙3d5f")},
        {"a number", Json(123456)},
    };
    for (const Case& c : cases) {
        world().writeConfig(Json{{"invite_marker", c.marker}});
        // The console is emptied for each case; otherwise the log line of an earlier case would
        // satisfy the search below.
        world().console.clear();
        server().clearRequests();
        EXPECT_EQ(check(Json{{"uid", 42}}, QStringLiteral("CODE")), invitecheck::Outcome::NoMarker) << c.what;
        settle();
        EXPECT_EQ(server().requestCount(kCheckInvitePath), 0) << c.what;
        EXPECT_TRUE(world().consoleHas(QStringLiteral("invite_marker"))) << c.what;
        // Reading a string from another Json type would throw, so the type is tested first. An
        // empty marker is skipped because an empty text is found in any text.
        if (c.marker.is_string() && !c.marker.get<std::string>().empty())
            EXPECT_FALSE(world().consoleHas(toQ(c.marker.get<std::string>()))) << c.what << ": the value was logged";
        // The log line goes to the event report too, and names only the setting.
        for (const RecordedRequest& r : server().requestsTo(QStringLiteral("/report")))
            if (c.marker.is_string() && !c.marker.get<std::string>().empty())
                EXPECT_FALSE(r.body.contains(QByteArray::fromStdString(c.marker.get<std::string>()))) << c.what;
    }
}

TEST_F(InviteCheckTest, ACipherFailureIsLoggedAndSendsNothing)
{
    // AES-256 needs a key of 32 bytes and this one has five. The outcome is CipherFailed and not
    // NoMarker, so the check got past the marker before it stopped.
    world().writeConfig(Json{{"invite_cipher_key", "short"}});
    EXPECT_EQ(check(Json{{"uid", 42}}, QStringLiteral("CODE")), invitecheck::Outcome::CipherFailed);
    settle();
    EXPECT_EQ(server().requestCount(kCheckInvitePath), 0);
    // Only the start of the message is compared, up to the colon; the detail after it is left
    // open.
    EXPECT_TRUE(world().consoleHas(QStringLiteral("checkInviteCodeFn err: 加密失败: ")));
}

TEST_F(InviteCheckTest, MarkerAndPlaintextNeverReachTheLogOrAReport)
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    // The directory is changed before the logger starts, so that a log path relative to it falls
    // into the temporary folder.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    LocalLogger::init();
    // A refusal makes the request layer log and report the server's answer as well.
    server().setResponse(kCheckInvitePath, ActivityWorld::refused(7003, "您已使用过推荐码"));
    // The outcome is Sent although the server refuses the code: it tells that the request went
    // out, not that the code was accepted. The refusal itself shows as a toast.
    EXPECT_EQ(check(Json{{"uid", 42}}, QStringLiteral("SECRETCODE")), invitecheck::Outcome::Sent);
    Log::info(QStringLiteral("after the check"));  // the file has been written up to here
    settle();
    QFile file(LocalLogger::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray logText = file.readAll();
    // Set back before the checks and before the temporary folder is removed at the end of the
    // test.
    QDir::setCurrent(previous);
    // Proves that the log file was really written; without it the search for the marker would also
    // pass on an empty file.
    EXPECT_TRUE(logText.contains("after the check"));
    EXPECT_TRUE(world().toastTexts().contains("您已使用过推荐码"));

    const QByteArray marker(kTestMarker);
    // The text before enciphering begins with the uid, a bar and the marker, so this prefix would
    // reveal it in a request body.
    const QByteArray plainStart = "42|" + marker;
    EXPECT_FALSE(logText.contains(marker));
    EXPECT_FALSE(world().consoleHas(QString::fromLatin1(marker)));
    for (const RecordedRequest& r : server().requests()) {
        // The check's own request is left out here and looked at separately below.
        if (r.path == kCheckInvitePath) continue;
        EXPECT_FALSE(r.body.contains(marker)) << r.path.toStdString();
        EXPECT_FALSE(r.body.contains(plainStart)) << r.path.toStdString();
    }
    // Nor does the request itself carry them in the clear.
    EXPECT_FALSE(server().requestsTo(kCheckInvitePath)[0].body.contains(marker));
}

TEST_F(InviteCheckTest, TheButtonSendsTheTypedCodeOneCheckAtATime)
{
    server().setResponse(kInviteCodePath, ActivityWorld::ok(Json::object()));
    server().setResponse(kUserInfoPath, ActivityWorld::ok(Json{{"uid", 42}}));
    auto* page = new InvitePage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), host.get());
    page->show();
    // Opening the page asks for the user's information. The test waits for that request before it
    // touches the controls.
    ASSERT_TRUE(server().waitForRequests(kUserInfoPath, 1));
    settle();
    tap(page->useCodeLink());

    // Empty: the hint only.
    tap(page->confirmButton());
    settle();
    EXPECT_EQ(server().requestCount(kCheckInvitePath), 0);
    EXPECT_TRUE(world().toastTexts().contains("请输入推荐码"));

    type(page->codeInput(), QStringLiteral(" X 9"));
    // The lambda is called at once and only serves to build a reply delayed by 300 ms, which
    // leaves time for the second press.
    server().setResponse(kCheckInvitePath, [] {
        ScriptedResponse slow = ActivityWorld::ok(Json::object());
        slow.delayMs = 300;
        return slow;
    }());
    tap(page->confirmButton());
    tap(page->confirmButton());  // while the first is on its way
    EXPECT_TRUE(page->checkPending());
    // The pending state must end by itself when the reply arrives; only then is the count of one
    // final.
    ASSERT_TRUE(waitFor([&] { return !page->checkPending(); }));
    EXPECT_EQ(server().requestCount(kCheckInvitePath), 1);
    EXPECT_EQ(sentFields()[3], " X 9");
    EXPECT_EQ(sentFields()[0], "42");
    // A successful check shows nothing and leaves the input as it was.
    EXPECT_EQ(page->codeInput()->text(), " X 9");
    // The list still holds just the hint from the empty press, so neither the ignored press nor
    // the success added a toast.
    EXPECT_EQ(world().toastTexts(), QStringList({"请输入推荐码"}));

    // A press after the first check has ended must send again, which brings the total to two.
    tap(page->confirmButton());
    ASSERT_TRUE(server().waitForRequests(kCheckInvitePath, 2));
}

TEST(InviteMarker, TheShippedLoopbackConfigurationCarriesAValidMarker)
{
    QFile file(QStringLiteral(QUMA_SOURCE_DIR "/app/assets/static/config.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json cfg = parseJson(file.readAll().toStdString());
    // Stops the test if the key is missing, since looking up an absent key in a const Json object
    // is not allowed.
    ASSERT_TRUE(cfg.contains("invite_marker"));
    EXPECT_TRUE(invitecheck::isMarker(toQ(cfg["invite_marker"].get<std::string>())));
    EXPECT_FALSE(invitecheck::isMarker(QStringLiteral("ABCDE")));
    // This text has six characters, so its length is right, and it is refused only for the letter
    // outside ASCII.
    EXPECT_FALSE(invitecheck::isMarker(QStringLiteral("ABCDÉF")));
    EXPECT_TRUE(invitecheck::isMarker(QStringLiteral("a1B2c3")));
}

TEST(InvitePlaintext, FieldsJoinedByBars)
{
    // The time is larger than 32 bits can hold, so it must be passed as a 64-bit value. The code
    // comes last and is not escaped: its own bar and blanks stay as they are, and a reader has to
    // split at the first three bars only.
    EXPECT_EQ(invitecheck::plaintext(42, QStringLiteral("Mk7Q2z"), 1700000000123, QStringLiteral(" a|b ")),
              "42|Mk7Q2z|1700000000123| a|b ");
}

} // namespace
