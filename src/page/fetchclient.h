#pragma once

#include <QObject>

#include <memory>

using CURL = void;

namespace mirelo {

class FetchTransfer;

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

    // What PageFetcher uses; a transfer's owner is the FetchTransfer set as
    // its handle's CURLOPT_PRIVATE.

    // A handle with its options reset, from a small pool.
    CURL *takeHandle();
    // After a transfer that ended: the handle is reset and kept for reuse.
    void returnHandle(CURL *handle);
    void discardHandle(CURL *handle);
    // Starts a transfer; its end reaches its owner after the handle has
    // been removed again.
    void add(CURL *handle);
    // Ends a transfer that is still running (nothing is reported).
    void remove(CURL *handle);

    // Body bytes handed to transfers in this pass of the event loop. Once
    // a pass has had its share, transfers pause and go on in the next pass:
    // however fast pages arrive, or however far they inflate, each pass
    // stays short and the window keeps answering.
    bool passIsFull() const;
    void spend(qint64 bytes);
    void resumeNextPass(FetchTransfer *transfer);
    void forget(FetchTransfer *transfer);

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace mirelo
