/*
 * Fetches one address as several visitors and merges the answers. viewRequest derives each view's
 * request from the browser's by changing only its user agent and referer. ViewsFetch runs one
 * child job per view and acts as the gate of those children, asking its own gate once per host
 * however many children share that host. Once all have answered, viewFields and viewDiffers
 * compare them with the browser; a difference launches one more browser fetch before finish merges
 * every result into the browser's.
 */
#include "viewfetch.h"

#include "analysis.h"
#include "charset.h"
#include "sitedomain.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Pairs a view with its setting name; viewNames holds the one table that both name lookups and the
// parse error message scan.
struct Named final
{
    View view;
    QString name;
};

const QList<Named> &viewNames()
{
    static const QList<Named> names{
        {View::Browser, u"browser"_s},
        {View::Spider, u"spider"_s},
        {View::Search, u"search"_s},
        {View::Mobile, u"mobile"_s},
    };
    return names;
}

} // namespace

QString viewName(View view)
{
    for (const Named &named : viewNames()) {
        if (named.view == view)
            return named.name;
    }
    return {};
}

std::optional<View> viewNamed(QStringView name)
{
    for (const Named &named : viewNames()) {
        if (named.name == name)
            return named.view;
    }
    return std::nullopt;
}

QList<View> defaultViews()
{
    return {View::Browser, View::Spider, View::Search};
}

QByteArray defaultSpiderUserAgent()
{
    return "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)";
}

QByteArray defaultMobileUserAgent()
{
    return "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
           "Version/17.5 Mobile/15E148 Safari/604.1";
}

QString defaultSearchReferer()
{
    return u"https://www.baidu.com/s?wd={host}"_s;
}

std::optional<QList<View>> parseViews(const QString &list, QString *error)
{
    // Browser is put first before any name is read, so it always leads and is present even for an
    // empty list; e.g. "spider, browser, spider" gives Browser, Spider.
    QList<View> views{View::Browser};
    for (const QString &part : list.split(u',')) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        const std::optional<View> view = viewNamed(name);
        if (!view) {
            QStringList known;
            for (const Named &named : viewNames())
                known << named.name;
            if (error)
                *error = u"“%1”不是访问方式（可用：%2，以逗号分隔）"_s.arg(name, known.join(u", "_s));
            return std::nullopt;
        }
        if (!views.contains(*view))
            views << *view;
    }
    return views;
}

QString viewsText(const QList<View> &views)
{
    QStringList names;
    for (const View view : views)
        names << viewName(view);
    return names.join(u',');
}

FetchRequest viewRequest(const FetchRequest &browser, View view, const ViewSetup &setup)
{
    FetchRequest request = browser;
    switch (view) {
    case View::Browser:
        break;
    case View::Spider:
        request.userAgent = setup.spiderUserAgent;
        break;
    case View::Search:
        if (!setup.searchUserAgent.isEmpty())
            request.userAgent = setup.searchUserAgent;
        // Each {host} in the template becomes the address's host in encoded form; e.g.
        // "...?wd={host}" for example.com gives "...?wd=example.com", stored as UTF-8.
        request.referer = QString(setup.searchReferer)
                                  .replace(u"{host}"_s, browser.url.host(QUrl::FullyEncoded))
                                  .toUtf8();
        break;
    case View::Mobile:
        request.userAgent = setup.mobileUserAgent;
        break;
    }
    return request;
}

qint64 bodyBytesOf(const FetchResult &result)
{
    qint64 bytes = result.body.size();
    for (const FetchResult &view : result.views)
        bytes += view.body.size();
    return bytes;
}

ViewFields viewFields(const FetchResult &result, bool manualCharset, const QString &charsetName)
{
    ViewFields fields;
    fields.answered = result.ok && result.status < 400;
    if (!result.ok)
        return fields;
    fields.host = comparableHostName(result.finalUrl.host());
    fields.site = registrableDomain(fields.host);
    // The page fields come from get_all, whose text callback decodes this result's body with
    // settleCharset under the given charset choice, whatever string it is passed.
    fields.info = get_all(result.finalUrl.toString(), [&](const QString &) -> std::optional<QString> {
        return settleCharset(result.body, result.contentType, manualCharset, charsetName).text;
    });
    return fields;
}

bool viewDiffers(const ViewFields &browser, const ViewFields &view)
{
    if (!browser.answered || !view.answered)
        return false;
    if (browser.site != view.site)
        return true;
    if (browser.host != view.host)
        return false;
    return browser.info.title != view.info.title || browser.info.keywords != view.info.keywords
        || browser.info.description != view.info.description;
}

ViewsFetch::ViewsFetch(FetchJobFactory makeJob, FetchRequest browser, ViewSetup setup, QObject *parent)
    : FetchJob(parent)
    , m_makeJob(std::move(makeJob))
    , m_browser(std::move(browser))
    , m_setup(std::move(setup))
{
}

ViewsFetch::~ViewsFetch()
{
    abort();
}

void ViewsFetch::start()
{
    // settle and finish take m_parts.front() as the browser's part, so the setup's views must
    // begin with Browser.
    for (const View view : m_setup.views)
        launch(view);
}

void ViewsFetch::launch(View view)
{
    // A part is found later by its job's address, not by index or reference, because launching the
    // recheck appends to m_parts and may move its elements.
    m_parts.push_back({view, m_makeJob(viewRequest(m_browser, view, m_setup)), std::nullopt});
    FetchJob *job = m_parts.back().job.get();
    job->setGate(this);
    connect(job, &FetchJob::finished, this, [this, job](const FetchResult &result) {
        const auto part = std::find_if(m_parts.begin(), m_parts.end(), [job](const Part &p) { return p.job.get() == job; });
        part->result = result;
        partFinished();
    });
    // Connected before start, so a finished emitted from inside start still reaches the part.
    job->start();
}

void ViewsFetch::abort()
{
    m_ended = true;
    for (Part &part : m_parts) {
        if (!part.result && part.job) {
            part.job->setGate(nullptr);
            part.job->abort();
        }
    }
}

// The parts' results are looked at with the next pass of the event loop:
// one that ends may not be torn down while it is emitting.
void ViewsFetch::partFinished()
{
    // The exchange lets only one settle be queued at a time: parts finishing in the same pass
    // share it.
    if (m_ended || std::exchange(m_settleQueued, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_settleQueued = false;
        if (!m_ended)
            settle();
    }, Qt::QueuedConnection);
}

void ViewsFetch::settle()
{
    const std::optional<FetchResult> &browser = m_parts.front().result;
    // The browser's failure ends the fetch even while other parts still run; finish aborts them
    // and leaves their results out.
    if (browser && !browser->ok) { // nothing to compare the others with
        finish();
        return;
    }
    if (std::any_of(m_parts.begin(), m_parts.end(), [](const Part &part) { return !part.result; }))
        return;
    if (m_rechecking) {
        finish();
        return;
    }
    // Compared as decoded by the page's own charset; the turn's choice
    // applies to what is reported.
    const ViewFields first = viewFields(*browser, false, {});
    const bool differs = std::any_of(m_parts.begin() + 1, m_parts.end(), [&](const Part &part) {
        return viewDiffers(first, viewFields(*part.result, false, {}));
    });
    if (!differs) {
        finish();
        return;
    }
    // Set before the launch, so the next settle finishes instead of comparing again; the new part
    // comes last in m_parts.
    m_rechecking = true;
    launch(View::Browser);
}

void ViewsFetch::finish()
{
    abort();
    FetchResult result = std::move(*m_parts.front().result);
    result.view = viewName(View::Browser);
    if (result.ok) {
        // Reached only with every part answered, so each result is present; the recheck, appended
        // last, ends up last in views.
        for (auto part = m_parts.begin() + 1; part != m_parts.end(); ++part) {
            FetchResult &view = *part->result;
            view.view = viewName(part->view);
            result.views.push_back(std::move(view));
        }
    }
    emit finished(result);
}

void ViewsFetch::proceed()
{
    if (m_ended || m_waitingAt.isEmpty())
        return;
    // Every part waiting at the admitted host enters at once: e.g. two waiters raise that host's
    // count by 2, and the wait is cleared.
    m_inside[std::exchange(m_waitingAt, {})] += int(m_waiters.size());
    const QList<FetchJob *> admitted = std::exchange(m_waiters, {});
    for (FetchJob *job : admitted)
        job->proceed();
    admitPending();
}

void ViewsFetch::makeRoom()
{
    for (Part &part : m_parts) {
        if (!part.result)
            part.job->makeRoom();
    }
}

qint64 ViewsFetch::idleMs() const
{
    // The smallest idle time of the unfinished parts, e.g. 300 and 120 give 120; 0 when all are
    // done.
    std::optional<qint64> idle;
    for (const Part &part : m_parts) {
        if (!part.result)
            idle = std::min(idle.value_or(part.job->idleMs()), part.job->idleMs());
    }
    return idle.value_or(0);
}

bool ViewsFetch::enter(FetchJob &job, const HostKey &host)
{
    // A host a part already holds is shared without asking the outer gate; only the count rises.
    if (const auto inside = m_inside.find(host); inside != m_inside.end()) {
        ++*inside;
        return true;
    }
    if (!m_gate) {
        m_inside[host] = 1;
        return true;
    }
    if (host == m_waitingAt) {
        m_waiters << &job;
        return false;
    }
    // The queue knows of one wait of a fetch at a time.
    if (!m_waitingAt.isEmpty()) {
        m_pending.append({&job, host});
        return false;
    }
    // The outer gate sees this ViewsFetch, not the part, so all views count as one fetch there.
    if (m_gate->enter(*this, host)) {
        m_inside[host] = 1;
        return true;
    }
    // Refused: this host becomes the one wait, which proceed ends.
    m_waitingAt = host;
    m_waiters = {&job};
    return false;
}

void ViewsFetch::leave(FetchJob &job, const HostKey &host)
{
    // A waiting part that leaves; the last one to go cancels the wait at the outer gate and lets
    // pending requests try.
    if (host == m_waitingAt && m_waiters.removeOne(&job)) {
        if (m_waiters.isEmpty()) {
            m_waitingAt = {};
            if (m_gate)
                m_gate->leave(*this, host);
            admitPending();
        }
        return;
    }
    if (m_pending.removeOne(std::pair{&job, host}))
        return;
    const auto inside = m_inside.find(host);
    if (inside == m_inside.end())
        return;
    // The outer gate is left only by the last part in the host: with three inside, the first two
    // leaves only lower the count.
    if (--*inside > 0)
        return;
    m_inside.erase(inside);
    if (m_gate)
        m_gate->leave(*this, host);
}

bool ViewsFetch::mayGrow(FetchJob &, qint64 bytes)
{
    return !m_gate || m_gate->mayGrow(*this, bytes);
}

void ViewsFetch::admitPending()
{
    // Stops as soon as one enter starts a new wait; the rest stay pending until that wait ends.
    while (m_waitingAt.isEmpty() && !m_pending.isEmpty()) {
        const auto [job, host] = m_pending.takeFirst();
        if (enter(*job, host))
            job->proceed();
    }
}

FetchJobFactory viewFetchers(FetchJobFactory makeJob, std::function<ViewSetup()> setup)
{
    // setup() is called for each job made, so a changed setting applies to the next fetch.
    return [makeJob = std::move(makeJob), setup = std::move(setup)](FetchRequest request) -> std::unique_ptr<FetchJob> {
        ViewSetup views = setup();
        if (!views.hasExtraViews())
            return makeJob(std::move(request));
        return std::make_unique<ViewsFetch>(makeJob, std::move(request), std::move(views));
    };
}

} // namespace mirelo
