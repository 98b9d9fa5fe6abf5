#include "fetchclient.h"

#include "fetchtransfer.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace mirelo {

namespace {

// Handles kept for reuse: creating one costs more than a small page.
constexpr std::size_t PooledHandles = 64;

// Body bytes one pass of the event loop hands out, decompression included.
constexpr qint64 PassBytes = qint64(2) << 20;

constexpr long MaxKeptConnections = 256;

// Open files kept for everything but sockets: result files, standard
// streams, the event loop's own.
constexpr rlim_t ReservedFiles = 32;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

class FetchClient::Private final
{
public:
    explicit Private(FetchClient *q) : q(q)
    {
        initCurlOnce();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Private::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        // Keep the connections to every host of a long list alive; curl's
        // own cache follows the transfers running, which come and go.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::min<long>(MaxKeptConnections, openRequestsAllowed()));
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, q, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        // Each time the event loop is about to wait, the next pass begins.
        if (auto *dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, q, [this] { passBytes = 0; });
    }

    ~Private()
    {
        for (CURL *handle : pool)
            curl_easy_cleanup(handle);
        curl_multi_cleanup(multi);
    }

    // The notifiers of one socket.
    struct Watch final
    {
        curl_socket_t socket;
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *, long ms, void *self);
    void watch(curl_socket_t socket, int what, Watch *existing);
    void unwatch(Watch *watch);
    void act(curl_socket_t socket, int events);
    void reportDone();
    void newPass();

    FetchClient *q;
    CURLM *multi = nullptr;
    QTimer timer;
    std::vector<CURL *> pool;
    std::vector<std::unique_ptr<Watch>> watches;
    bool reporting = false;
    bool timeoutQueued = false;
    qint64 passBytes = 0;
    bool newPassQueued = false;
    std::vector<FetchTransfer *> paused;
};

int FetchClient::Private::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *socketData)
{
    auto *d = static_cast<Private *>(self);
    auto *watch = static_cast<Watch *>(socketData);
    if (what == CURL_POLL_REMOVE) {
        if (watch)
            d->unwatch(watch);
        return 0;
    }
    d->watch(socket, what, watch);
    return 0;
}

int FetchClient::Private::onTimer(CURLM *, long ms, void *self)
{
    // curl may not be called back into from here: the timer does it.
    auto *d = static_cast<Private *>(self);
    d->timer.stop();
    if (ms == 0) {
        // At once: a queued call, which every event dispatcher runs in its
        // next pass, where a zero timer may wait for a poll first.
        if (!d->timeoutQueued) {
            d->timeoutQueued = true;
            QMetaObject::invokeMethod(d->q, [d] {
                if (std::exchange(d->timeoutQueued, false))
                    d->act(CURL_SOCKET_TIMEOUT, 0);
            }, Qt::QueuedConnection);
        }
    } else if (ms > 0) {
        d->timeoutQueued = false;
        d->timer.start(int(ms));
    } else {
        d->timeoutQueued = false;
    }
    return 0;
}

void FetchClient::Private::watch(curl_socket_t socket, int what, Watch *existing)
{
    Watch *w = existing;
    if (!w) {
        w = watches.emplace_back(std::make_unique<Watch>(Watch{socket, {}, {}})).get();
        curl_multi_assign(multi, socket, w);
    }
    const auto notifier = [this, socket](QSocketNotifier::Type type, int event) {
        auto n = std::make_unique<QSocketNotifier>(socket, type);
        QObject::connect(n.get(), &QSocketNotifier::activated, q, [this, socket, event] { act(socket, event); });
        return n;
    };
    const bool wantRead = what & CURL_POLL_IN;
    const bool wantWrite = what & CURL_POLL_OUT;
    if (wantRead && !w->read)
        w->read = notifier(QSocketNotifier::Read, CURL_CSELECT_IN);
    if (wantWrite && !w->write)
        w->write = notifier(QSocketNotifier::Write, CURL_CSELECT_OUT);
    if (w->read)
        w->read->setEnabled(wantRead);
    if (w->write)
        w->write->setEnabled(wantWrite);
}

// The socket is gone from curl; its notifiers may be the ones whose signal
// is being handled, so they are disabled now and deleted later.
void FetchClient::Private::unwatch(Watch *w)
{
    curl_multi_assign(multi, w->socket, nullptr);
    for (std::unique_ptr<QSocketNotifier> *n : {&w->read, &w->write}) {
        if (*n) {
            (*n)->setEnabled(false);
            n->release()->deleteLater();
        }
    }
    std::erase_if(watches, [w](const std::unique_ptr<Watch> &watch) { return watch.get() == w; });
}

void FetchClient::Private::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    reportDone();
}

// Hands ended transfers to their fetchers. A fetcher's receiver may start or
// abort other transfers, or delete fetchers, so each message is read anew.
void FetchClient::Private::reportDone()
{
    if (reporting)
        return;
    reporting = true;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *handle = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, handle);
        void *data = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &data);
        if (auto *transfer = static_cast<Transfer *>(data)) {
            transfer->m_running = false;
            transfer->m_owner.transferDone(code);
        }
    }
    reporting = false;
}

void FetchClient::Private::newPass()
{
    newPassQueued = false;
    passBytes = 0;
    for (FetchTransfer *transfer : std::exchange(paused, {}))
        transfer->resume(); // may pause again, for the pass after
}

FetchClient::FetchClient(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , d(std::make_unique<Private>(this))
{
}

FetchClient::~FetchClient() = default;

FetchClient::Transfer::Transfer(FetchClient &client, FetchTransfer &owner)
    : m_client(client)
    , m_owner(owner)
{
    std::vector<CURL *> &pool = client.d->pool;
    if (pool.empty()) {
        m_handle = curl_easy_init();
    } else {
        m_handle = pool.back();
        pool.pop_back();
    }
    curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
}

FetchClient::Transfer::~Transfer()
{
    std::vector<CURL *> &pool = m_client.d->pool;
    if (m_running) {
        curl_multi_remove_handle(m_client.d->multi, m_handle);
        curl_easy_cleanup(m_handle);
    } else if (pool.size() >= PooledHandles) {
        curl_easy_cleanup(m_handle);
    } else {
        curl_easy_reset(m_handle);
        pool.push_back(m_handle);
    }
}

void FetchClient::Transfer::start()
{
    m_running = true;
    curl_multi_add_handle(m_client.d->multi, m_handle);
}

int FetchClient::openRequestsAllowed()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    // Half for requests, half for connections kept alive.
    const rlim_t sockets = limit.rlim_cur > ReservedFiles + 2 ? (limit.rlim_cur - ReservedFiles) / 2 : 1;
    return int(std::min<rlim_t>(sockets, std::numeric_limits<int>::max()));
}

bool FetchClient::passIsFull() const
{
    return d->passBytes >= PassBytes;
}

void FetchClient::spend(qint64 bytes)
{
    d->passBytes += bytes;
}

void FetchClient::resumeNextPass(FetchTransfer *transfer)
{
    if (std::find(d->paused.begin(), d->paused.end(), transfer) == d->paused.end())
        d->paused.push_back(transfer);
    if (d->newPassQueued)
        return;
    d->newPassQueued = true;
    QMetaObject::invokeMethod(this, [this] { d->newPass(); }, Qt::QueuedConnection);
}

void FetchClient::forget(FetchTransfer *transfer)
{
    std::erase(d->paused, transfer);
}

} // namespace mirelo

