/*
 * Runs a scripted HTTP/1.1 server for tests. incomingConnection wraps each socket, with TLS once
 * startTls has set an identity, and readRequests adds the bytes it receives to that connection's
 * buffer. serveNext parses one whole request, records it and picks a route, possibly through a
 * header variant. The answer then goes out at once, after a delay, on release, or as a failure.
 * After it, answer or answerFailure clears busy and calls serveNext again, so pipelined requests
 * are answered strictly in order. Bodies are compressed once, in setRoute, and the counters are
 * shared by every connection until resetCounters.
 */
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#include <cctype>

using namespace Qt::StringLiterals;

namespace mirelo::test {

namespace {

// windowBits picks the container as zlib defines it: MAX_WBITS gives a zlib stream, MAX_WBITS + 16
// a gzip wrapper, and a negative value raw deflate. The loop calls deflate with Z_FINISH until
// Z_STREAM_END, appending up to 64 KiB of output each time, so output of any size is collected. A
// failing init aborts the process.
QByteArray compress(const QByteArray &data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[64 * 1024];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = deflate(&stream, Z_FINISH);
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    }
    deflateEnd(&stream);
    return out;
}

// Only the phrase of the status line. Codes not listed still go out with their own number,
// followed by the generic word Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Bytes kept queued on an endless stream: enough to keep the pipe full.
constexpr qint64 EndlessChunk = 64 * 1024;

// The size of each chunk of a chunked body.
constexpr qsizetype ChunkBytes = 16 * 1024;

// Example: a 20000-byte body gives "4000" with 16384 bytes, then "e20" with the remaining 3616
// bytes, then the final "0" chunk. An empty body gives only the final chunk.
QByteArray chunked(const QByteArray &body)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += ChunkBytes) {
        const QByteArray chunk = body.mid(at, ChunkBytes);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The path of a request target: the target itself, or the path of a whole
// URL ("http://host:port/path"), as a proxy receives it.
QByteArray targetPath(const QByteArray &target)
{
    const qsizetype scheme = target.indexOf("://");
    if (target.startsWith('/') || scheme < 0)
        return target;
    const qsizetype slash = target.indexOf('/', scheme + 3);
    return slash < 0 ? QByteArray("/") : target.sliced(slash);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A linear scan in the order the headers arrived, so a repeated header yields only its first
// value.
QByteArray ReceivedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Runs the openssl command synchronously, with a limit of 60 s. The key is written without a
// passphrase, and the certificate is valid for two days. The channels are merged, so openssl's
// messages end up in error. error must not be null, since every failure writes to it.
std::optional<TlsIdentity> makeSelfSignedIdentity(const QString &dir, QString *error)
{
    const QString keyPath = QDir(dir).filePath(u"key.pem"_s);
    const QString certificatePath = QDir(dir).filePath(u"certificate.pem"_s);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                 u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
                                 u"-subj"_s, u"/CN=localhost"_s, u"-addext"_s,
                                 u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s, u"-keyout"_s, keyPath,
                                 u"-out"_s, certificatePath});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = u"openssl failed: "_s + openssl.errorString() + u' ' + QString::fromLocal8Bit(openssl.readAll());
        return std::nullopt;
    }
    // Both files are read back and parsed; a missing file reads as empty, which then shows up as a
    // null certificate or key.
    TlsIdentity identity{QSslCertificate(readFile(certificatePath)), QSslKey(readFile(keyPath), QSsl::Ec)};
    if (identity.certificate.isNull() || identity.key.isNull()) {
        *error = u"the certificate or key that openssl wrote cannot be read"_s;
        return std::nullopt;
    }
    return identity;
}

QByteArray gzipCompress(const QByteArray &data)
{
    return compress(data, MAX_WBITS + 16);
}

QByteArray deflateCompress(const QByteArray &data)
{
    return compress(data, MAX_WBITS);
}

QByteArray rawDeflateCompress(const QByteArray &data)
{
    return compress(data, -MAX_WBITS);
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QTcpServer(parent)
{
}

// Each socket is disconnected from this server first, so its disconnected signal cannot run
// connectionClosed on a server that is half destroyed.
TestHttpServer::~TestHttpServer()
{
    // Sockets still open must not call back into a half-destroyed server.
    const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool TestHttpServer::start(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

bool TestHttpServer::startTls(const TlsIdentity &identity, quint16 port)
{
    m_tls = identity;
    return start(port);
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl((m_tls ? u"https"_s : u"http"_s) + u"://127.0.0.1:%1%2"_s.arg(serverPort()).arg(path));
}

void TestHttpServer::setRoute(const QString &path, const Route &route)
{
    // wireBody starts as the plain body, so an Identity route sends its body unchanged. Setting a
    // path again replaces both the route and its compressed copy.
    Served served{route, route.body};
    if (route.encoding == Route::Encoding::Gzip)
        served.wireBody = gzipCompress(route.body);
    else if (route.encoding == Route::Encoding::Deflate)
        served.wireBody = deflateCompress(route.body);
    m_routes.insert(path, served);
}

void TestHttpServer::setPage(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    Route route;
    route.body = body;
    if (!contentType.isEmpty())
        route.headers.emplaceBack("Content-Type", contentType);
    setRoute(path, route);
}

void TestHttpServer::setRedirect(const QString &path, const QByteArray &location, int status)
{
    Route route;
    route.status = status;
    route.headers.emplaceBack("Location", location);
    route.body = "moved";
    setRoute(path, route);
}

void TestHttpServer::answerBy(const QString &path, const QByteArray &header, const QByteArray &holds,
                              const QString &otherPath)
{
    // Variants are tried in the order they were added, and the first whose header holds the text
    // wins.
    m_variants[path].append({header, holds, otherPath});
}

void TestHttpServer::release(const QString &path)
{
    // Clearing held makes later requests on the path go out at once. The waiting ones are then
    // answered in their order of arrival; QPointer skips sockets already destroyed.
    if (auto it = m_routes.find(path); it != m_routes.end())
        it->route.held = false;
    const QList<Pending> held = m_held.take(path);
    for (const Pending &pending : held) {
        if (pending.socket)
            answer(pending.socket, path, pending.close);
    }
}

int TestHttpServer::requestCount(const QString &path) const
{
    return m_requests.value(path);
}

QList<ReceivedRequest> TestHttpServer::receivedRequests(const QString &path) const
{
    return m_received.value(path);
}

int TestHttpServer::totalRequests() const
{
    return m_totalRequests;
}

qint64 TestHttpServer::bytesSent() const
{
    return m_bytesSent;
}

int TestHttpServer::openConnections() const
{
    return m_open;
}

int TestHttpServer::maxOpenConnections() const
{
    return m_maxOpen;
}

int TestHttpServer::stalledConnectionsClosed() const
{
    return m_stalledClosed;
}

void TestHttpServer::resetCounters()
{
    m_requests.clear();
    m_received.clear();
    m_totalRequests = 0;
    m_bytesSent = 0;
    // The peak restarts from the connections open now, not from zero. The open and stalled counts
    // are left as they are.
    m_maxOpen = m_open;
}

void TestHttpServer::incomingConnection(qintptr socketDescriptor)
{
    // The socket's parent is the server, which is how the destructor finds it.
    auto *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (m_tls) {
        auto *tls = static_cast<QSslSocket *>(socket);
        tls->setLocalCertificate(m_tls->certificate);
        tls->setPrivateKey(m_tls->key);
        tls->startServerEncryption();
    }
    m_maxOpen = qMax(m_maxOpen, ++m_open);
    m_connections.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { m_bytesSent += bytes; });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { connectionClosed(socket); });
}

// Unknown sockets are ignored, so data that arrives after connectionClosed has removed the entry
// is dropped.
void TestHttpServer::readRequests(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    serveNext(socket);
}

// Takes the next whole request off the connection and answers it. One
// request at a time: the answer serves the one after it.
void TestHttpServer::serveNext(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    // While an answer is still pending (delayed, held or being streamed), new data only
    // accumulates in the buffer.
    if (it == m_connections.end() || it->busy)
        return;
    QByteArray &buffer = it->buffer;
    // Not HTTP (a TLS handshake, say): refuse as a plain server does.
    if (!buffer.isEmpty() && !std::isupper(uchar(buffer.front()))) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // A body (a POST's) is read whole before the request is answered.
    qsizetype bodyLength = 0;
    // The last Content-Length wins; a value that does not parse counts as 0.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed().toLower();
        if (line.startsWith("content-length:"))
            bodyLength = line.sliced(15).trimmed().toLongLong();
    }
    // Example: a head ending at offset 100 with Content-Length 10 needs 114 bytes buffered (100,
    // plus 4 for the blank line, plus 10).
    if (buffer.size() < end + 4 + bodyLength)
        return;
    const QByteArray body = buffer.mid(end + 4, bodyLength);
    buffer.remove(0, end + 4 + bodyLength);

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3) {
        socket->disconnectFromHost();
        return;
    }
    // HTTP/1.0 closes by default. A Connection header containing close forces a close; on 1.0,
    // keep-alive keeps the connection open.
    bool close = requestLine.at(2) == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed().toLower();
        if (line.startsWith("connection:"))
            close = line.contains("close") || (close && !line.contains("keep-alive"));
    }
    // The query is dropped, so "/a?x=1" counts and routes as "/a".
    QByteArray target = targetPath(requestLine.at(1));
    if (const qsizetype query = target.indexOf('?'); query >= 0)
        target.truncate(query);
    const QString path = QString::fromLatin1(target);

    ReceivedRequest received{requestLine.at(1), {}, requestLine.at(0), body};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (const qsizetype colon = line.indexOf(':'); colon > 0)
            received.headers.emplaceBack(line.left(colon).trimmed(), line.sliced(colon + 1).trimmed());
    }
    m_received[path].append(received);
    // The count belongs to the path requested, not to the variant's path, so failFirst and "{n}"
    // follow the requested path.
    const int count = ++m_requests[path];
    ++m_totalRequests;
    it->busy = true;

    QString answeredBy = path;
    for (const Variant &variant : m_variants.value(path)) {
        if (received.header(variant.header).toLower().contains(variant.holds.toLower())) {
            answeredBy = variant.path;
            break;
        }
    }
    // A path without a route yields a default Route here, which neither fails, holds nor delays,
    // so answer() goes on to send the 404.
    const Route route = m_routes.value(answeredBy).route;
    if (count <= route.failFirst) {
        answerFailure(socket, route.failStatus, close);
    } else if (route.held) {
        m_held[answeredBy].append({socket, close});
    } else if (route.delay > std::chrono::milliseconds::zero()) {
        // The socket is the context object, so the pending answer is dropped if the socket is
        // destroyed first.
        QTimer::singleShot(route.delay, Qt::PreciseTimer, socket, [this, socket, answeredBy, close, count] {
            answer(socket, answeredBy, close, count);
        });
    } else {
        answer(socket, answeredBy, close, count);
    }
}

void TestHttpServer::answer(QTcpSocket *socket, const QString &path, bool close, int count)
{
    // The client may have gone away during a delay or a hold; busy then stays set, and nothing
    // more is served on this socket.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    const auto it = m_routes.constFind(path);
    Served served = it != m_routes.cend()
            ? *it
            : Served{Route{404, {{"Content-Type", "text/plain"}}, "not found"}, "not found"};
    if (served.route.numbered)
        served.wireBody.replace("{n}", QByteArray::number(count));
    const Route &route = served.route;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' '
            + reasonPhrase(route.status) + "\r\n";
    for (const auto &[name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    if (route.encoding == Route::Encoding::Gzip)
        head += "Content-Encoding: gzip\r\n";
    else if (route.encoding == Route::Encoding::Deflate)
        head += "Content-Encoding: deflate\r\n";

    // An endless body ignores framing and has no length. busy is never cleared, so no later
    // request on this connection is answered.
    if (route.endless) {
        socket->write(head + "Connection: close\r\n\r\n");
        streamEndless(socket, route.body.isEmpty() ? QByteArray("x") : route.body);
        return;
    }

    // With Close framing, no length is sent; closing the connection marks the end of the body.
    if (route.framing == Route::Framing::Close)
        close = true;
    if (route.framing == Route::Framing::Length)
        head += "Content-Length: " + QByteArray::number(served.wireBody.size()) + "\r\n";
    else if (route.framing == Route::Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (close)
        head += "Connection: close\r\n";
    // Armed before the write, so the timeout covers the whole of this answer.
    if (route.sendTimeout > std::chrono::milliseconds::zero())
        closeWhenStalled(socket, route.sendTimeout);
    socket->write(head + "\r\n" + (route.framing == Route::Framing::Chunked ? chunked(served.wireBody) : served.wireBody));

    if (close) {
        socket->disconnectFromHost();
        return;
    }
    // Requests already buffered behind this one are served now, since no new readyRead may come
    // for them.
    if (const auto it = m_connections.find(socket); it != m_connections.end())
        it->busy = false;
    serveNext(socket);
}

void TestHttpServer::answerFailure(QTcpSocket *socket, int status, bool close)
{
    // A failStatus of 0 closes the connection without sending any answer.
    if (status == 0) {
        socket->disconnectFromHost();
        return;
    }
    const QByteArray body = "failed on purpose";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                  + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
                  + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body);
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    if (const auto it = m_connections.find(socket); it != m_connections.end())
        it->busy = false;
    serveNext(socket);
}

void TestHttpServer::streamEndless(QTcpSocket *socket, const QByteArray &unit)
{
    // The unit is repeated until the chunk reaches at least 64 KiB. Example: the 12-byte
    // "<p>again</p>" is repeated 5462 times, giving 65544 bytes.
    QByteArray chunk;
    while (chunk.size() < EndlessChunk)
        chunk += unit;
    // Another chunk is queued whenever less than 64 KiB is waiting, so the stream keeps going for
    // as long as the client reads. The connection uses the socket as context, so the stream stops
    // when the socket is destroyed.
    const auto refill = [socket, chunk] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < EndlessChunk)
            socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

// While an answer waits to be sent, each write that makes way puts the
// timeout off; when it runs out, what was not yet handed to the system is
// dropped and the connection closed.
void TestHttpServer::closeWhenStalled(QTcpSocket *socket, std::chrono::milliseconds after)
{
    // Little kept by the system, so that a client that stops reading soon
    // stalls the answer.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    // The timer's parent is the socket, so it is destroyed with it.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    timer->setInterval(after);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        // An answer already handed over in full is left alone. Otherwise abort discards whatever
        // is still queued.
        if (socket->bytesToWrite() == 0)
            return;
        ++m_stalledClosed;
        socket->abort();
    });
    // Each write that makes progress restarts the countdown, and the timer stops once nothing is
    // left to send.
    connect(socket, &QTcpSocket::bytesWritten, timer, [socket, timer] {
        if (socket->bytesToWrite() > 0)
            timer->start();
        else
            timer->stop();
    });
    timer->start();
}

void TestHttpServer::connectionClosed(QTcpSocket *socket)
{
    --m_open;
    m_connections.remove(socket);
    // deleteLater, because this runs from the socket's own disconnected signal.
    socket->deleteLater();
}

} // namespace mirelo::test
