/*
 * Checks how transfer failures are sorted into kinds and named. A libcurl result code, the system
 * errno behind it and whether the response headers had ended together map to a kind. Each kind
 * maps to a display name and a short code, and the code reads back as the kind. A fetch result
 * reports its kind from its ok flag and its failure field. Each data function adds QTest rows that
 * its paired slot fetches by column name, so names and types must agree between the two.
 */
#include "fetch.h"
#include "fetcherrors.h"

#include <QTest>

#include <curl/curl.h>

#include <cerrno>

using namespace Qt::StringLiterals;
using mirelo::FailureKind;

// Qt Test runs each private slot as a test, and a slot with a _data twin runs once for every row
// that twin adds.
class TestFetchErrors final : public QObject
{
    Q_OBJECT

private slots:
    void kindOfTransfer_data();
    void kindOfTransfer();
    void namesAndCodes_data();
    void namesAndCodes();
    void unknownCodeIsOther();
    void resultWithoutKind();
};

// The failures the test server cannot bring about are told apart here by
// libcurl's code and the system's error behind it.
void TestFetchErrors::kindOfTransfer_data()
{
    // The errno column separates kinds that share one curl code: CURLE_COULDNT_CONNECT gives
    // refused with ECONNREFUSED but unreachable with EHOSTUNREACH or ENETUNREACH.
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("osErrno");
    // This flag alone decides the CURLE_OUT_OF_MEMORY rows: too_large while the header has not
    // ended, other once it has.
    QTest::addColumn<bool>("headersEnded");
    QTest::addColumn<QString>("code");

    QTest::newRow("host unknown") << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << false << u"dns"_s;
    // Both an unresolvable proxy and CURLE_PROXY land on proxy, never on dns, so proxy trouble
    // stays apart from the target host's.
    QTest::newRow("proxy unknown") << int(CURLE_COULDNT_RESOLVE_PROXY) << 0 << false << u"proxy"_s;
    QTest::newRow("proxy refuses the tunnel") << int(CURLE_PROXY) << 0 << false << u"proxy"_s;
    QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << ECONNREFUSED << false << u"refused"_s;
    QTest::newRow("no route to the host") << int(CURLE_COULDNT_CONNECT) << EHOSTUNREACH << false << u"unreachable"_s;
    QTest::newRow("network down") << int(CURLE_COULDNT_CONNECT) << ENETUNREACH << false << u"unreachable"_s;
    QTest::newRow("reset while reading") << int(CURLE_RECV_ERROR) << ECONNRESET << true << u"reset"_s;
    QTest::newRow("reset while sending") << int(CURLE_SEND_ERROR) << EPIPE << false << u"reset"_s;
    QTest::newRow("HTTP/2 stream torn") << int(CURLE_HTTP2_STREAM) << 0 << true << u"reset"_s;
    QTest::newRow("body shorter than its length") << int(CURLE_PARTIAL_FILE) << 0 << true << u"cut_short"_s;
    QTest::newRow("timed out") << int(CURLE_OPERATION_TIMEDOUT) << ETIMEDOUT << false << u"timeout"_s;
    QTest::newRow("handshake") << int(CURLE_SSL_CONNECT_ERROR) << 0 << false << u"tls"_s;
    QTest::newRow("no common cipher") << int(CURLE_SSL_CIPHER) << 0 << false << u"tls"_s;
    QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << false << u"certificate"_s;
    QTest::newRow("revoked certificate") << int(CURLE_SSL_INVALIDCERTSTATUS) << 0 << false << u"certificate"_s;
    QTest::newRow("header line too long") << int(CURLE_OUT_OF_MEMORY) << 0 << false << u"too_large"_s;
    QTest::newRow("memory, past the header") << int(CURLE_OUT_OF_MEMORY) << 0 << true << u"other"_s;
    QTest::newRow("empty reply") << int(CURLE_GOT_NOTHING) << 0 << false << u"empty_reply"_s;
    QTest::newRow("bad content encoding") << int(CURLE_BAD_CONTENT_ENCODING) << 0 << true << u"bad_content"_s;
    QTest::newRow("not HTTP") << int(CURLE_WEIRD_SERVER_REPLY) << 0 << false << u"bad_reply"_s;
    QTest::newRow("malformed address") << int(CURLE_URL_MALFORMAT) << 0 << false << u"bad_address"_s;
    QTest::newRow("anything else") << int(CURLE_RANGE_ERROR) << 0 << true << u"other"_s;
    // CURLE_OK yields the None kind, whose code is a null QString, as the None row of
    // namesAndCodes_data also requires.
    QTest::newRow("no failure") << int(CURLE_OK) << 0 << true << QString();
}

void TestFetchErrors::kindOfTransfer()
{
    QFETCH(int, curlCode);
    QFETCH(int, osErrno);
    QFETCH(bool, headersEnded);
    QFETCH(QString, code);

    // The row is compared by code string, so it also depends on failureKindCode being right, and a
    // mismatch prints as two short strings.
    QCOMPARE(failureKindCode(mirelo::failureKindOfTransfer(curlCode, osErrno, headersEnded)), code);
}

// Each kind has its own Chinese name and its own code, and the code reads
// back as the kind.
void TestFetchErrors::namesAndCodes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");

    // None has neither name nor code, and failureKindFromCode of that empty code must give None
    // back rather than falling to Other like an unknown code.
    QTest::newRow("none") << int(FailureKind::None) << QString() << QString();
    QTest::newRow("dns") << int(FailureKind::Dns) << u"域名无法解析"_s << u"dns"_s;
    QTest::newRow("refused") << int(FailureKind::Refused) << u"连接被拒绝"_s << u"refused"_s;
    QTest::newRow("unreachable") << int(FailureKind::Unreachable) << u"无法连接到主机"_s << u"unreachable"_s;
    QTest::newRow("reset") << int(FailureKind::Reset) << u"连接被重置"_s << u"reset"_s;
    QTest::newRow("cut short") << int(FailureKind::CutShort) << u"传输中断"_s << u"cut_short"_s;
    QTest::newRow("timed out") << int(FailureKind::TimedOut) << u"超时"_s << u"timeout"_s;
    QTest::newRow("tls") << int(FailureKind::Tls) << u"TLS 握手失败"_s << u"tls"_s;
    QTest::newRow("certificate") << int(FailureKind::Certificate) << u"证书无效"_s << u"certificate"_s;
    QTest::newRow("too large") << int(FailureKind::TooLarge) << u"应答过大"_s << u"too_large"_s;
    QTest::newRow("empty reply") << int(FailureKind::EmptyReply) << u"服务器无应答内容"_s << u"empty_reply"_s;
    // The code of Redirects is too_many_redirects and that of TimedOut is timeout, so codes are
    // not spelled from the enum names.
    QTest::newRow("redirects") << int(FailureKind::Redirects) << u"重定向次数过多"_s << u"too_many_redirects"_s;
    QTest::newRow("bad redirect") << int(FailureKind::BadRedirect) << u"重定向目标无效"_s << u"bad_redirect"_s;
    QTest::newRow("bad address") << int(FailureKind::BadAddress) << u"地址无效"_s << u"bad_address"_s;
    QTest::newRow("bad content") << int(FailureKind::BadContent) << u"内容无法解码"_s << u"bad_content"_s;
    QTest::newRow("bad reply") << int(FailureKind::BadReply) << u"应答不合 HTTP 格式"_s << u"bad_reply"_s;
    QTest::newRow("proxy") << int(FailureKind::Proxy) << u"代理服务器出错"_s << u"proxy"_s;
    QTest::newRow("other") << int(FailureKind::Other) << u"其他错误"_s << u"other"_s;
}

void TestFetchErrors::namesAndCodes()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, code);

    // Each row checks all three directions: kind to name, kind to code, and code back to kind.
    QCOMPARE(mirelo::failureKindName(FailureKind(kind)), name);
    QCOMPARE(mirelo::failureKindCode(FailureKind(kind)), code);
    QCOMPARE(mirelo::failureKindFromCode(code), FailureKind(kind));
}

void TestFetchErrors::unknownCodeIsOther()
{
    // A code no kind owns reads as Other rather than None, so an unrecognised code still counts as
    // a failure.
    QCOMPARE(mirelo::failureKindFromCode(u"gremlins"), FailureKind::Other);
}

// A failure that came without a kind (a stand-in's) still reads as one;
// success has none, whatever a stale field says.
void TestFetchErrors::resultWithoutKind()
{
    // Only the error text is set on this result, and failureKindOf still answers Other rather than
    // None.
    mirelo::FetchResult failed;
    failed.error = u"Connection reset by peer"_s;
    QCOMPARE(mirelo::failureKindOf(failed), FailureKind::Other);

    mirelo::FetchResult fetched;
    fetched.ok = true;
    // ok wins over the failure field: a result marked ok reports None even though failure still
    // holds TimedOut.
    fetched.failure = FailureKind::TimedOut;
    QCOMPARE(mirelo::failureKindOf(fetched), FailureKind::None);
}

// QTEST_GUILESS_MAIN builds a main around a QCoreApplication, and the moc include supplies the
// meta-object code that the Q_OBJECT class declared in this .cpp needs.
QTEST_GUILESS_MAIN(TestFetchErrors)
#include "test_fetcherrors.moc"
