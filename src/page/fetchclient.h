#pragma once

#include <QObject>

#include <memory>

using CURL = void;

namespace mirelo {

class PageFetcher;

// The HTTP client behind PageFetcher: libcurl's multi interface driven by
// the Qt event loop (a socket notifier per socket, one timer). Transfers
// share its connection cache, so connections to a host are kept alive from
// one page to the next. Every fetcher must go before its client.
class FetchClient final : public QObject
{
    Q_OBJECT
public:
    explicit FetchClient(QObject *parent = nullptr);
    ~FetchClient() override;

private:
    friend class PageFetcher;

    // A handle with its options reset, from a small pool.
    CURL *takeHandle();
    void returnHandle(CURL *handle);
    // Starts a transfer; its end reaches the FetchTransfer set as the
    // handle's CURLOPT_PRIVATE, after it has been removed again.
    void add(CURL *handle);
    // Ends a transfer that is still running (nothing is reported).
    void remove(CURL *handle);

    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace mirelo
