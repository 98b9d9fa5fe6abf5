#pragma once

#include "clock.h"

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
    // Fetches read the time and set their time limits on clock.
    explicit FetchClient(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~FetchClient() override;

    Clock &clock() const { return m_clock; }

    // One request's easy handle, taken from the client's pool with its
    // options reset, for as long as the object lives. start() sets it going;
    // its end reaches the owner (transferDone), and the handle goes back to
    // the pool with the object. Destroyed while running, the transfer stops
    // unreported and its handle is not used again: a transfer cut short,
    // perhaps paused, leaves state that a reset does not clear.
    class Transfer final
    {
    public:
        Transfer(FetchClient &client, FetchTransfer &owner);
        ~Transfer();
        Transfer(const Transfer &) = delete;
        Transfer &operator=(const Transfer &) = delete;

        CURL *handle() const { return m_handle; }
        void start();

    private:
        friend class FetchClient;
        FetchClient &m_client;
        FetchTransfer &m_owner;
        CURL *m_handle;
        bool m_running = false;
    };

    // How many requests may be open at once within the process's limit of
    // open files, with room kept for the files it writes and for the
    // connections kept alive.
    static int openRequestsAllowed();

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
    Clock &m_clock;
    const std::unique_ptr<Private> d;
};

} // namespace mirelo
