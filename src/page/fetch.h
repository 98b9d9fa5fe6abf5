#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace mirelo {

struct FetchRequest final
{
    QUrl url;
    std::chrono::milliseconds timeout{10000}; // in total, from the start of the request
    int maxRedirects = 10;
    qint64 maxBodyBytes = qint64(32) << 20; // after decompression; the rest is cut off
};

struct FetchResult final
{
    bool ok = false; // false: the page counts as failed ("超时")
    int status = 0; // HTTP status, 0 when none was received
    QUrl finalUrl; // after redirects
    QByteArray body;
    QByteArray contentType; // the Content-Type header of the final answer
    QString error; // why it failed; empty when ok
    qint64 elapsedMs = 0;
};

// One GET of a page over http or https, event-driven. Emits finished exactly
// once, unless aborted first, and never from inside start(). Redirects are
// followed up to maxRedirects, never to another scheme; an HTTP error status
// is an answer like any other (ok, with its body).
class PageFetcher final : public QObject
{
    Q_OBJECT
public:
    PageFetcher(QNetworkAccessManager &network, FetchRequest request, QObject *parent = nullptr);
    ~PageFetcher() override;

    void start();
    // Cancels the request; finished is not emitted afterwards.
    void abort();

signals:
    void finished(const mirelo::FetchResult &result);

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace mirelo
