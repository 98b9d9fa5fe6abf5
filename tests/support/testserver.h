#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace mirelo::test {

// Real gzip and zlib ("deflate" in HTTP) streams of data, and raw deflate
// data without the zlib header, which some servers send as "deflate".
QByteArray gzipCompress(const QByteArray &data);
QByteArray deflateCompress(const QByteArray &data);
QByteArray rawDeflateCompress(const QByteArray &data);

struct Route final
{
    enum class Encoding { Identity, Gzip, Deflate };
    // How the end of the body is marked: by its Content-Length, by chunked
    // transfer coding, or by closing the connection after it.
    enum class Framing { Length, Chunked, Close };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Encoding encoding = Encoding::Identity; // the body is compressed when served
    std::chrono::milliseconds delay{0}; // before the answer is sent
    Framing framing = Framing::Length;
    bool endless = false; // the body repeats forever (no length, close delimited)
    // A connection whose answer has made no way for this long is closed, the
    // rest unsent, as servers give up on a client that stopped reading:
    // what was handed to the system still goes, then an orderly close.
    // Zero: never.
    std::chrono::milliseconds sendTimeout{0};
    bool held = false; // answered only once release() is called
    // The first failFirst requests on the path fail at once: answered with
    // failStatus, or, when it is 0, by closing the connection unanswered.
    int failFirst = 0;
    int failStatus = 503;
    // "{n}" in the body stands for the number of the request on the path,
    // as a page with a clock or a random banner changes at each request.
    bool numbered = false;
};

// A request as the server received it.
struct ReceivedRequest final
{
    QByteArray target; // as in the request line: a path, or a whole URL when sent to a proxy
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray method; // GET, POST...
    QByteArray body;   // as long as its Content-Length said

    // The value of the first header of that name (case ignored); empty when none.
    QByteArray header(QByteArrayView name) const;
};

// A certificate and its key for a TLS server.
struct TlsIdentity final
{
    QSslCertificate certificate;
    QSslKey key;
};

// A fresh self-signed certificate for localhost and 127.0.0.1, made in dir
// by the openssl command; nullopt, with the reason in error, when that fails.
std::optional<TlsIdentity> makeSelfSignedIdentity(const QString &dir, QString *error);

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It answers
// GETs from a table of routes (unknown paths get a 404), keeps connections
// alive, and counts what it saw. Other methods are answered alike, once
// their body (by its Content-Length) is in. A request for a whole URL, as
// clients send to a proxy, is answered from the route of the URL's path: the
// server stands in for a proxy to any host.
class TestHttpServer final : public QTcpServer
{
    Q_OBJECT
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1; port 0 picks a free port.
    bool start(quint16 port = 0);
    // Listens on 127.0.0.1 and speaks HTTPS with the identity.
    bool startTls(const TlsIdentity &identity, quint16 port = 0);
    QUrl url(const QString &path) const;

    void setRoute(const QString &path, const Route &route);
    void setPage(const QString &path, const QByteArray &body,
                 const QByteArray &contentType = "text/html");
    void setRedirect(const QString &path, const QByteArray &location, int status = 302);
    // A request on path whose header (User-Agent, Referer...) holds the text,
    // case ignored, is answered from the route of another path, as a site
    // shows search engines and their visitors something else. Counted and
    // kept as a request on path.
    void answerBy(const QString &path, const QByteArray &header, const QByteArray &holds, const QString &otherPath);

    // Answers the requests held on the path, and those that come later.
    void release(const QString &path);

    int requestCount(const QString &path) const;
    // The requests received for the path, in order.
    QList<ReceivedRequest> receivedRequests(const QString &path) const;
    int totalRequests() const;
    // Bytes handed to the network, heads and bodies, since the last reset.
    qint64 bytesSent() const;
    int openConnections() const;
    int maxOpenConnections() const;
    // Connections closed by a route's sendTimeout.
    int stalledConnectionsClosed() const;
    void resetCounters();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Served final
    {
        Route route;
        QByteArray wireBody; // the body as sent, compressed when asked
    };
    struct Connection final
    {
        QByteArray buffer; // received, not yet handled
        bool busy = false; // a request is being answered
    };
    struct Pending final
    {
        QPointer<QTcpSocket> socket;
        bool close;
    };

    void readRequests(QTcpSocket *socket);
    void serveNext(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path, bool close, int count = 0);
    void answerFailure(QTcpSocket *socket, int status, bool close);
    void streamEndless(QTcpSocket *socket, const QByteArray &unit);
    void closeWhenStalled(QTcpSocket *socket, std::chrono::milliseconds after);
    void connectionClosed(QTcpSocket *socket);

    struct Variant final
    {
        QByteArray header;
        QByteArray holds;
        QString path;
    };

    QHash<QString, Served> m_routes;
    QHash<QString, QList<Variant>> m_variants;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, QList<Pending>> m_held;
    QHash<QString, int> m_requests;
    QHash<QString, QList<ReceivedRequest>> m_received;
    std::optional<TlsIdentity> m_tls;
    int m_totalRequests = 0;
    qint64 m_bytesSent = 0;
    int m_open = 0;
    int m_maxOpen = 0;
    int m_stalledClosed = 0;
};

} // namespace mirelo::test
