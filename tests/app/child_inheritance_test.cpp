// A program the client starts holds none of the client's descriptors: the
// engine's sockets are close-on-exec of their own, and the process facility keeps
// everything past the standard channels out of the child, also descriptors made
// without close-on-exec (as curl makes its socket pairs). The child lists what it
// was started with (fd_list_child), and that is compared with this process's own.
#include "net/http_transfer.h"
#include "net/websocket_client.h"
#include "platform/process/child_inheritance.h"
#include "platform/process/process_run.h"

#include "support/http_server.h"
#include "support/wait.h"
#include "support/ws_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;
using quma::test::WsServer;

namespace {

// Descriptor number -> what it points at ("socket:[N]", "pipe:[N]", a path).
using Descriptors = std::map<int, std::string>;

Descriptors parseListing(const QByteArray& text)
{
    Descriptors found;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) continue;
        found[line.left(space).toInt()] = line.mid(space + 1).toStdString();
    }
    return found;
}

Descriptors ownDescriptors()
{
    Descriptors found;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return found;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own) continue;
        char target[512];
        const ssize_t n = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target);
        if (n > 0) found[fd] = std::string(target, size_t(n));
    }
    closedir(dir);
    return found;
}

std::set<std::string> socketsOf(const Descriptors& descriptors)
{
    std::set<std::string> sockets;
    for (const auto& [fd, target] : descriptors)
        if (target.rfind("socket:", 0) == 0) sockets.insert(target);
    return sockets;
}

// This process's TCP sockets connected to 127.0.0.1:port (the client ends, not
// the server's accepted ones, whose peer is the client's port).
std::vector<int> socketsConnectedTo(quint16 port)
{
    std::vector<int> found;
    for (const auto& [fd, target] : ownDescriptors()) {
        if (target.rfind("socket:", 0) != 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) found.push_back(fd);
    }
    return found;
}

bool closeOnExec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// The run's result lives in the coroutine's frame: a case that gives up waiting
// leaves nothing behind that the run could still write to.
QCoro::Task<> runInto(QString program, QStringList args, std::shared_ptr<std::optional<process::RunResult>> result)
{
    *result = co_await process::runToEnd(program, args);
}

// What fd_list_child was handed; error is empty when it ran and exited with 0.
struct ChildRun {
    QString error;
    Descriptors descriptors;
};

Descriptors readListing(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? parseListing(file.readAll()) : Descriptors{};
}

// Started through the client's own facility, as the companion is.
ChildRun runListingChild(const QString& listing)
{
    auto result = std::make_shared<std::optional<process::RunResult>>();
    auto task = runInto(QStringLiteral(QUMA_FD_LIST_CHILD_PATH), {listing}, result);
    if (!test::waitFor([&] { return result->has_value(); })) return {QStringLiteral("the child did not end"), {}};
    return {(*result)->error, readListing(listing)};
}

// Started by a bare QProcess with only this modifier.
ChildRun runListingChildWith(const QString& listing, const std::function<void()>& modifier)
{
    QProcess p;
    p.setChildProcessModifier(modifier);
    p.start(QStringLiteral(QUMA_FD_LIST_CHILD_PATH), {listing});
    if (!test::waitFor([&] { return p.state() == QProcess::NotRunning; })) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("the child did not end"), {}};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {QStringLiteral("ended with %1: %2").arg(p.exitCode()).arg(p.errorString()), {}};
    return {QString(), readListing(listing)};
}

// Five transfers held open by their server and a WebSocket open: the state in
// which the client starts its companion.
class OpenConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(http_.isListening());
        ASSERT_TRUE(ws_.isListening());
        http_.setResponse(QStringLiteral("/hold"), ScriptedResponse::hanging());
        for (int i = 0; i < kTransfers; ++i) {
            transfers_.push_back(std::make_unique<net::Transfer>(net::get(QUrl(http_.url(QStringLiteral("/hold"))))));
            transfers_.back()->start();
        }
        ASSERT_TRUE(http_.waitForRequests(QStringLiteral("/hold"), kTransfers));
        QObject::connect(&socket_, &net::WebSocketClient::opened, [this] { opened_ = true; });
        socket_.open(QUrl(ws_.url()));
        ASSERT_TRUE(test::waitFor([this] { return opened_; }));
    }

    void TearDown() override
    {
        for (auto& t : transfers_) t->cancel();
        socket_.abort();
        EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
    }

    static constexpr int kTransfers = 5;
    QTemporaryDir dir_;
    HttpServer http_;
    WsServer ws_;
    std::vector<std::unique_ptr<net::Transfer>> transfers_;
    net::WebSocketClient socket_;
    bool opened_ = false;
};

TEST_F(OpenConnections, EachConnectionsSocketIsCloseOnExec)
{
    struct Row {
        const char* what;
        quint16 port;
        size_t sockets;
    };
    for (const Row& row : {Row{"the HTTP transfers", http_.port(), size_t(kTransfers)}, Row{"the WebSocket", ws_.port(), 1}}) {
        SCOPED_TRACE(row.what);
        const std::vector<int> sockets = socketsConnectedTo(row.port);
        ASSERT_EQ(sockets.size(), row.sockets);
        for (int fd : sockets) EXPECT_TRUE(closeOnExec(fd)) << "descriptor " << fd;
    }
}

// What this process was started with (whoever started it may hand it more than
// the standard channels): not the client's own.
const Descriptors kInherited = ownDescriptors();

// Also those curl made of its own when the engine began (its wake-up socket pair):
// a program started by other means (the browser Qt opens a link with) gets none.
TEST_F(OpenConnections, EveryDescriptorTheProcessOpenedIsCloseOnExec)
{
    for (const auto& [fd, target] : ownDescriptors()) {
        const auto inherited = kInherited.find(fd);
        if (inherited != kInherited.end() && inherited->second == target) continue;
        EXPECT_TRUE(closeOnExec(fd)) << "descriptor " << fd << " (" << target << ")";
    }
}

TEST_F(OpenConnections, AStartedChildHoldsNoneOfTheClientsSockets)
{
    const std::set<std::string> ours = socketsOf(ownDescriptors());
    ASSERT_GE(ours.size(), size_t(kTransfers + 1));

    const ChildRun child = runListingChild(dir_.filePath(QStringLiteral("fds.txt")));
    ASSERT_TRUE(child.error.isEmpty()) << child.error.toStdString();
    for (const std::string& socket : socketsOf(child.descriptors))
        EXPECT_EQ(ours.count(socket), 0u) << "the child holds " << socket;
    // Its standard channels and nothing else: stdout (a pipe here) carried its line.
    std::set<int> numbers;
    for (const auto& [fd, target] : child.descriptors) numbers.insert(fd);
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2}));
}

// curl makes socket pairs of its own without close-on-exec, out of the client's
// reach: the process facility still keeps them, and any such descriptor, out. The
// way for kernels without close_range's close-on-exec flag is checked on its own.
TEST(ChildInheritance, DescriptorsMadeWithoutCloseOnExecStayOutOfTheChild)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int pair[2] = {-1, -1};
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int made[] = {pair[0], pair[1], pipeEnds[0], pipeEnds[1]};
    const Descriptors ours = ownDescriptors();
    std::set<std::string> targets;
    for (int fd : made) {
        ASSERT_FALSE(closeOnExec(fd));
        targets.insert(ours.at(fd));
    }

    struct Row {
        const char* way;
        std::function<ChildRun(const QString&)> run;
    };
    const Row rows[] = {
        {"runToEnd", [](const QString& listing) { return runListingChild(listing); }},
        {"the loop up to the descriptor limit",
         [](const QString& listing) { return runListingChildWith(listing, &process::testing::markCloseOnExecUpToLimit); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.way);
        const ChildRun child = row.run(dir.filePath(QStringLiteral("fds-%1.txt").arg(++n)));
        EXPECT_TRUE(child.error.isEmpty()) << child.error.toStdString();
        for (const auto& [childFd, target] : child.descriptors)
            EXPECT_EQ(targets.count(target), 0u) << "the child holds " << target << " as " << childFd;
        EXPECT_EQ(child.descriptors.size(), 3u);
    }
    for (int fd : made) close(fd);
}

// The facility's hook runs between fork and exec: a failed exec is still told.
TEST(ChildInheritance, AProgramThatCannotBeStartedIsStillReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("not-a-program"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    for (const QString& program : {dir.filePath(QStringLiteral("missing")), plainFile}) {
        SCOPED_TRACE(program.toStdString());
        auto result = std::make_shared<std::optional<process::RunResult>>();
        auto task = runInto(program, {}, result);
        ASSERT_TRUE(test::waitFor([&] { return result->has_value(); }));
        EXPECT_FALSE((*result)->started);
        EXPECT_TRUE((*result)->error.startsWith(QStringLiteral("cannot start: "))) << (*result)->error.toStdString();
    }
}

} // namespace
