// The loopback listener on real sockets: requests written in pieces, bodies in later segments, requests
// that are not the callback (stray, forged, idle or half-sent) leaving the wait to the genuine callback,
// the first callback kept for the waiter, the read deadline, the wait's time-out and cancellation.
#include "LoopbackCallbackServer.h"
#include "ManualTime.h"
#include "RawHttpClient.h"
#include "RunTask.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using RawHttpClient::bodyOf;
using RawHttpClient::finish;
using RawHttpClient::holdOpen;
using RawHttpClient::statusOf;
using RawHttpClient::stillConnected;

namespace {

// Builds a complete form POST to /apple/callback and computes its Content-Length from the body, so
// the header matches the bytes sent. For example, the 36-byte body
// "state=s&id_token=tok%2Bt&user=%7B%7D" yields "Content-Length: 36".
QByteArray form(const QByteArray& body) {
    return "POST /apple/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// Registers QList<QByteArray> with the meta-type system so that addColumn and QFETCH can carry the
// list of pieces as a data column.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestLoopbackCallbackServer : public QObject {
    Q_OBJECT

private slots:
    void listensOnLoopbackOnly() {
        LoopbackCallbackServer server(CallbackProfile::apple());
        QVERIFY(!server.listen(QHostAddress::Any));
        QVERIFY(!server.listen(QHostAddress(QStringLiteral("0.0.0.0"))));
        QVERIFY(server.errorString().contains("not a loopback"));
        QVERIFY(server.listen());
        QCOMPARE(server.address(), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(server.port() != 0);
    }

    // The second server binds the exact port the first holds, so the clash is on the port alone.
    // It must fail with AddressInUseError and stay not listening.
    void portAlreadyTaken() {
        LoopbackCallbackServer first(CallbackProfile::apple());
        QVERIFY(first.listen());
        LoopbackCallbackServer second(CallbackProfile::microsoft("/cb"));
        QVERIFY(!second.listen(QHostAddress::LocalHost, first.port()));
        QVERIFY(!second.errorString().isEmpty());
        QCOMPARE(second.serverError(), QAbstractSocket::AddressInUseError);
        QVERIFY(!second.isListening());
    }

    // Each row is one connection; the listener must answer it as given and deliver the row's callback.
    void servesConnections_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("idToken"); // empty: no callback delivered

        // The id_token is percent-encoded, so "tok%2Bt" must reach the result as "tok+t", with %2B
        // decoded to a plus rather than read as a space.
        const QByteArray post = form("state=s&id_token=tok%2Bt&user=%7B%7D");
        // indexOf gives the start of the blank line, and the +4 steps past it. left(headEnd) is
        // therefore the head alone and mid(headEnd) the body alone.
        const qsizetype headEnd = post.indexOf("\r\n\r\n") + 4;
        QTest::newRow("whole") << QList<QByteArray>{post} << 200 << "tok+t";
        QTest::newRow("body in a second segment")
            << QList<QByteArray>{post.left(headEnd), post.mid(headEnd)} << 200 << "tok+t";
        // The request line "POST /apple/callback HTTP/1.1" is 29 bytes. The cut at 9 falls inside
        // the target, and the cut at 39 falls in the Host header.
        QTest::newRow("split in the request line")
            << QList<QByteArray>{post.left(9), post.mid(9, 30), post.mid(39)} << 200 << "tok+t";
        // Each of the first 40 bytes is its own piece and the rest is one piece. The whole request
        // line and the start of the Host header arrive a byte at a time.
        QTest::newRow("byte by byte head") << [&] {
            QList<QByteArray> bytes;
            for (qsizetype i = 0; i < 40; ++i) {
                bytes << post.mid(i, 1);
            }
            bytes << post.mid(40);
            return bytes;
        }() << 200 << "tok+t";
        // For the apple profile, a GET to /cb carrying state and id_token in the query is expected
        // to deliver the callback with id_token "q".
        QTest::newRow("GET") << QList<QByteArray>{"GET /cb?state=s&id_token=q HTTP/1.1\r\n\r\n"} << 200
                             << "q";
        QTest::newRow("page icon") << QList<QByteArray>{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"} << 404
                                   << "";
        // 0xC3 opens a two-byte UTF-8 sequence but 0x28 is not a continuation byte. The query
        // cannot be decoded and the answer is 400.
        QTest::newRow("not UTF-8") << QList<QByteArray>{"GET /cb?state=\xC3\x28 HTTP/1.1\r\n\r\n"} << 400
                                   << "";
        QTest::newRow("no target") << QList<QByteArray>{"HELLO\r\n\r\n"} << 400 << "";
        // The target runs past 70 KiB with no line end at all, and the answer is 413.
        QTest::newRow("over-long") << QList<QByteArray>{"GET /?id_token=" + QByteArray(70 * 1024, 'a')} << 413
                                   << "";
        // The header announces 999999 body bytes while only 10 follow. The expected 413 can only
        // come from the announced length.
        QTest::newRow("over-long body announced")
            << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: 999999\r\n\r\nid_token=x"} << 413 << "";
    }
    void servesConnections() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, status);
        QFETCH(QString, idToken);

        LoopbackCallbackServer server(CallbackProfile::apple());
        QVERIFY(server.listen());
        server.expectState("s");
        // Each row only passes if the answer carries Connection: close and a Content-Length equal
        // to the size of the body actually received.
        auto client = RawHttpClient::send(server.port(), pieces);
        const RawHttpClient::Exchange exchange = finish(client);
        QVERIFY(exchange.connected);
        QCOMPARE(statusOf(exchange.answer), status);
        QVERIFY(exchange.answer.contains("Connection: close\r\n"));
        QCOMPARE(
            exchange.answer.contains("Content-Length: " + QByteArray::number(bodyOf(exchange.answer).size())),
            true);

        // The listener keeps waiting after anything that was not the callback.
        const auto result =
            runTask(server.waitForCallback(idToken.isEmpty() ? 300ms : 5s, SignInCancelToken()));
        QCOMPARE(result.has_value(), !idToken.isEmpty());
        if (result) {
            // value_or("<absent>") makes a missing field fail the comparison with a readable value
            // instead of dereferencing an empty optional.
            QCOMPARE(result->idToken.value_or("<absent>"), idToken);
            QCOMPARE(result->state.value_or("<absent>"), QStringLiteral("s"));
        }
    }

    // Stray and empty connections first, then the callback, then a second one: the first callback is the
    // one kept, even though nobody waited when it came.
    void keepsTheFirstCallbackUntilTaken() {
        LoopbackCallbackServer server(CallbackProfile::google());
        QVERIFY(server.listen());
        server.expectState("s");
        // Neither of these two connections sends a byte. The preconnect is not finished until
        // after stop, so it stays open through every later exchange.
        auto empty = RawHttpClient::send(server.port(), {}, 0ms, false);
        QVERIFY(finish(empty).connected);
        auto preconnect = RawHttpClient::send(server.port(), {}, 0ms, true);
        auto icon = RawHttpClient::send(server.port(), {"GET /favicon.ico HTTP/1.1\r\n\r\n"});
        QCOMPARE(statusOf(finish(icon).answer), 404);
        auto first = RawHttpClient::send(server.port(),
                                         {"GET /oauth/google/callback?code=one&state=s HTTP/1.1\r\n\r\n"});
        // The first real callback is answered 200 with the Google success page, before any wait
        // has begun.
        const auto firstAnswer = finish(first).answer;
        QCOMPARE(statusOf(firstAnswer), 200);
        QVERIFY(bodyOf(firstAnswer).contains("Google sign-in completed"));
        // A second callback with the same state is also answered 200, but the checks below show it
        // does not replace the first.
        auto second = RawHttpClient::send(server.port(),
                                          {"GET /oauth/google/callback?code=two&state=s HTTP/1.1\r\n\r\n"});
        QCOMPARE(statusOf(finish(second).answer), 200);

        // The wait starts only after both callbacks were answered, yet it returns code "one".
        const auto result = runTask(server.waitForCallback(5s, SignInCancelToken()));
        QVERIFY(result);
        QCOMPARE(result->code, std::optional<QString>("one"));
        // Taken: a later wait sees nothing more.
        QVERIFY(!runTask(server.waitForCallback(200ms, SignInCancelToken())));

        // Only after stop is the preconnect finished. It connected, and it received no bytes at
        // all.
        server.stop();
        QVERIFY(!server.isListening());
        // The preconnect that never sent a byte was closed with the listener, unanswered.
        const auto dropped = finish(preconnect);
        QVERIFY(dropped.connected);
        QVERIFY(dropped.answer.isEmpty());
    }

    // Whatever reaches the port before the browser does (another local process, a web page, idle or
    // half-sent connections) is answered or dropped, and the genuine callback that follows still ends
    // the wait with its own code.
    void strayRequestsLeaveTheWaitToTheCallback_data() {
        QTest::addColumn<QByteArray>("stray"); // the bytes sent; empty: a bare connection
        QTest::addColumn<int>("count");        // connections opened
        QTest::addColumn<bool>("held");        // kept open while the callback comes
        QTest::addColumn<int>("status");       // the stray's answer; 0: none

        const QByteArray path = "/oauth/microsoft/callback";
        const auto request = [](const QByteArray& target) { return "GET " + target + " HTTP/1.1\r\n\r\n"; };
        // Rows with a forged or missing state get 400, and their body is checked against
        // foreignStatePage further down.
        QTest::newRow("another state") << request(path + "?code=evil&state=forged") << 1 << false << 400;
        QTest::newRow("no state") << request(path + "?code=evil") << 1 << false << 400;
        QTest::newRow("forged refusal")
            << request(path + "?error=access_denied&error_description=Denied&state=forged") << 1 << false
            << 400;
        // The right state on a path other than the callback's gets 404, like the icon request.
        QTest::newRow("the state on another path")
            << request("/other?code=evil&state=s") << 1 << false << 404;
        QTest::newRow("page icon") << request("/favicon.ico") << 1 << false << 404;
        // The body "code=evil&state=s&x=1" is 21 bytes, matching its header. Code and state sent
        // in a POST body to the callback path are expected to get 404.
        QTest::newRow("the fields in a form body")
            << QByteArray("POST " + path +
                          " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 21\r\n\r\ncode=evil&state=s&x=1")
            << 1 << false << 404;
        QTest::newRow("closed without a request") << QByteArray() << 1 << false << 0;
        // Held rows open count connections and keep them until the end. Idle rows send nothing,
        // and half-sent rows stop inside the query with no line end.
        QTest::newRow("16 idle connections") << QByteArray() << 16 << true << 0;
        QTest::newRow("200 idle connections") << QByteArray() << 200 << true << 0;
        QTest::newRow("a half-sent request") << QByteArray("GET " + path + "?code=evil&st") << 1 << true << 0;
        // Exactly maxOpenConnections half-sent connections fill every slot, so the genuine
        // callback can only be served if one of them is closed.
        QTest::newRow("as many half-sent requests as may be open")
            << QByteArray("GET " + path + "?code=evil&st") << LoopbackCallbackServer::maxOpenConnections
            << true << 0;
    }
    void strayRequestsLeaveTheWaitToTheCallback() {
        QFETCH(QByteArray, stray);
        QFETCH(int, count);
        QFETCH(bool, held);
        QFETCH(int, status);

        LoopbackCallbackServer server(CallbackProfile::microsoft("/oauth/microsoft/callback"));
        QVERIFY(server.listen());
        server.expectState("s");
        // open owns the held sockets, keeping them connected while the genuine callback is sent
        // and counted afterwards.
        std::vector<std::unique_ptr<QTcpSocket>> open;
        if (held) {
            open = holdOpen(server.port(), count, stray);
        } else {
            // A stray with bytes goes as a single piece, and an empty stray sends no piece at all.
            auto client = RawHttpClient::send(
                server.port(), stray.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{stray}, 0ms,
                !stray.isEmpty());
            const RawHttpClient::Exchange exchange = finish(client);
            QVERIFY(exchange.connected);
            QCOMPARE(statusOf(exchange.answer), status);
            // Only the 400 rows have a body to check. The 404 rows and the unanswered rows (status
            // 0) skip it.
            if (status == 400) {
                QCOMPARE(bodyOf(exchange.answer), QByteArray(foreignStatePage));
            }
        }

        auto genuine = RawHttpClient::send(
            server.port(), {"GET /oauth/microsoft/callback?code=genuine&state=s HTTP/1.1\r\n\r\n"});
        const RawHttpClient::Exchange exchange = finish(genuine);
        QVERIFY(exchange.connected);
        QCOMPARE(statusOf(exchange.answer), 200);
        // The expected page comes from a profile built with another path, so the success page is
        // expected not to depend on the path.
        QCOMPARE(bodyOf(exchange.answer), CallbackProfile::microsoft("/").successPage);
        const auto result = runTask(server.waitForCallback(5s, SignInCancelToken()));
        QVERIFY(result);
        QCOMPARE(result->code, std::optional<QString>("genuine"));
        if (held) {
            // The newcomer is never the one turned away: the oldest connections made room for it, and no
            // more of them than needed.
            QTRY_COMPARE(stillConnected(open),
                         std::min(count, LoopbackCallbackServer::maxOpenConnections - 1));
        }
    }

    // Another local user holds the port with half-sent requests and opens a new one for each the listener
    // closes, as long as the test runs: sign-in after sign-in, the browser's callback still gets through.
    void heldPortStillTakesTheCallback_data() {
        QTest::addColumn<int>("held");
        QTest::newRow("200 held") << 200;
        // 150 more connections than may be open, so the holder keeps replacing the connections the
        // listener closes.
        QTest::newRow("more held than may be open") << LoopbackCallbackServer::maxOpenConnections + 150;
    }
    void heldPortStillTakesTheCallback() {
        QFETCH(int, held);
        // Each attempt uses a fresh server and its own code, genuine0 to genuine2, so a result
        // left over from an earlier attempt would fail the comparison.
        for (int attempt = 0; attempt < 3; ++attempt) {
            LoopbackCallbackServer server(CallbackProfile::microsoft("/oauth/microsoft/callback"));
            QVERIFY(server.listen());
            server.expectState("s");
            const QByteArray code = "genuine" + QByteArray::number(attempt);
            {
                // The holder lives only in this block, so its connections end before the wait. The
                // wait at the end must still find the callback that was answered while the port
                // was held.
                RawHttpClient::PortHolder holder(server.port(), held,
                                                 "GET /oauth/microsoft/callback?code=evil&st");
                // The genuine request is sent only once the holder has sent at least held
                // requests, which can take up to 20 s.
                QTRY_VERIFY_WITH_TIMEOUT(holder.sent() >= held, 20000);
                auto genuine =
                    RawHttpClient::send(server.port(), {"GET /oauth/microsoft/callback?code=" + code +
                                                        "&state=s HTTP/1.1\r\n\r\n"});
                const RawHttpClient::Exchange exchange = finish(genuine);
                QVERIFY(exchange.connected);
                QCOMPARE(statusOf(exchange.answer), 200);
                // The number of closed connections is logged but not asserted, since it depends on
                // timing.
                qInfo("attempt %d: the holder's connections closed by the listener: %d", attempt,
                      holder.closed());
            }
            const auto result = runTask(server.waitForCallback(5s, SignInCancelToken()));
            QVERIFY(result);
            QCOMPARE(result->code, std::optional<QString>(QString::fromLatin1(code)));
        }
    }

    // A connection that sends nothing, or never finishes its request, is closed unanswered at the read
    // deadline, and the listener goes on serving.
    void silentConnectionsAreDroppedAtTheReadDeadline() {
        // ManualTime lets the test move the clock that the read deadline follows, through
        // scheduler.advance, instead of waiting out the real readTimeout.
        ManualTime time;
        LoopbackCallbackServer server(CallbackProfile::google());
        QVERIFY(server.listen());
        server.expectState("s");
        auto idle = holdOpen(server.port(), 1, {});
        // The request line and one header arrive, but never the blank line that ends the head.
        auto halfSent = holdOpen(server.port(), 1, "GET /oauth/google/callback?code=c&state=s HTTP/1.1\r\n");

        time.scheduler.advance(LoopbackCallbackServer::readTimeout - 1s);
        // qWait lets socket events run, so a close that was wrongly due would already show. Both
        // connections must still be open one second before the deadline.
        QTest::qWait(100);
        QCOMPARE(stillConnected(idle) + stillConnected(halfSent), 2);
        // Two more seconds puts the clock one second past readTimeout, so both connections must
        // now be closed.
        time.scheduler.advance(2s);
        QTRY_COMPARE(stillConnected(idle) + stillConnected(halfSent), 0);
        // Both sockets read nothing after closing, so the listener closed them without any answer.
        QCOMPARE(idle.front()->readAll() + halfSent.front()->readAll(), QByteArray());

        auto genuine = RawHttpClient::send(server.port(),
                                           {"GET /oauth/google/callback?code=c&state=s HTTP/1.1\r\n\r\n"});
        QCOMPARE(statusOf(finish(genuine).answer), 200);
        const auto result = runTask(server.waitForCallback(5s, SignInCancelToken()));
        QVERIFY(result);
        QCOMPARE(result->code, std::optional<QString>("c"));
    }

    void errorCallbackGetsTheErrorPage() {
        LoopbackCallbackServer server(CallbackProfile::microsoft("/oauth/microsoft/callback"));
        QVERIFY(server.listen());
        server.expectState("s");
        // A refusal carrying the expected state is answered 200 with the error page. It still ends
        // the wait, with hasError set on the result.
        auto client = RawHttpClient::send(
            server.port(), {"GET /oauth/microsoft/callback?error=access_denied&state=s HTTP/1.1\r\n\r\n"});
        const QByteArray answer = finish(client).answer;
        QCOMPARE(statusOf(answer), 200);
        QCOMPARE(bodyOf(answer), CallbackProfile::microsoft("/").errorPage);
        const auto result = runTask(server.waitForCallback(5s, SignInCancelToken()));
        QVERIFY(result && result->hasError());
    }

    void waitEndsAfterItsTimeout() {
        LoopbackCallbackServer server(CallbackProfile::apple());
        QVERIFY(server.listen());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!runTask(server.waitForCallback(150ms, SignInCancelToken())));
        // Nothing connects, so the wait must come back empty only after its 150 ms. The 140 ms
        // bound allows for timer slack.
        QVERIFY(timer.elapsed() >= 140);
    }

    void cancellationEndsTheWaitAtOnce() {
        LoopbackCallbackServer server(CallbackProfile::apple());
        QVERIFY(server.listen());
        SignInCancelToken cancel;
        // The lambda is mutable so it can call cancel on its own copy of the token. The test
        // relies on that copy's cancel reaching the token passed to the wait.
        QTimer::singleShot(50ms, [cancel]() mutable { cancel.cancel(); });
        QElapsedTimer timer;
        timer.start();
        // The 120 s wait must end with SignInCancelled in well under 5 s after the cancel at 50
        // ms.
        QVERIFY_THROWS_EXCEPTION(SignInCancelled, runTask(server.waitForCallback(120s, cancel)));
        QVERIFY(timer.elapsed() < 5000);
        // An already cancelled token does not wait at all.
        QVERIFY_THROWS_EXCEPTION(SignInCancelled, runTask(server.waitForCallback(120s, cancel)));
    }
};

// Builds main on a non-GUI application, whose event loop delivers the socket and timer events
// these tests depend on.
QTEST_GUILESS_MAIN(TestLoopbackCallbackServer)
#include "tst_loopback_callback_server.moc"
