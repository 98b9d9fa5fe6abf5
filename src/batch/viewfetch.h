#pragma once

#include "fetch.h"
#include "pageinfo.h"

#include <QByteArray>
#include <QList>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace mirelo {

// The visitors an address can be fetched as. Hijacked sites show their spam
// only to some of them, so that the administrator who types the address
// sees a clean page.
enum class View {
    Browser, // as the administrator: no referer
    Spider,  // a search engine's spider
    Search,  // a browser that comes from a search engine's result page
    Mobile,  // a phone's browser
};

QString viewName(View view);
std::optional<View> viewNamed(QStringView name);

// "Mozilla/5.0 (compatible; Baiduspider/2.0; ...)": as Baidu's spider sends it.
QByteArray defaultSpiderUserAgent();
// A phone's browser (Safari on an iPhone).
QByteArray defaultMobileUserAgent();
// A Baidu result page for a search of the site's host.
QString defaultSearchReferer();

// The views of the programs unless the user chooses: browser, spider, search.
QList<View> defaultViews();

// Which views are fetched, and what each sends.
struct ViewSetup final
{
    // The browser view first, whatever the order of the setting; it alone
    // gives the result file and the four commands' fields.
    QList<View> views{View::Browser};
    QByteArray spiderUserAgent = defaultSpiderUserAgent();
    QByteArray mobileUserAgent = defaultMobileUserAgent();
    QByteArray searchUserAgent; // empty: the browser's
    // The Referer of the search view: "{host}" stands for the address's host.
    QString searchReferer = defaultSearchReferer();

    bool hasExtraViews() const { return views.size() > 1; }
};

// The views of a "views" setting: names separated by commas, the browser
// added when missing. Why it cannot be used, in Chinese, in error.
std::optional<QList<View>> parseViews(const QString &list, QString *error);
QString viewsText(const QList<View> &views);

// The request of a view, made from the browser's.
FetchRequest viewRequest(const FetchRequest &browser, View view, const ViewSetup &setup);

// The body bytes of a fetched page and of its other views.
qint64 bodyBytesOf(const FetchResult &result);

// What one view showed, as the views are compared.
struct ViewFields final
{
    bool answered = false; // fetched, with a status below 400
    QString host;          // of the final address, comparable form
    QString site;          // its registrable domain
    PageInfo info;         // also of an error page; empty when the fetch failed
};

ViewFields viewFields(const FetchResult &result, bool manualCharset, const QString &charsetName);

// Whether a view showed something else than the browser: another site, or
// on the browser's own host another title, keywords or description. A view
// turned away (an HTTP error, a failed fetch) shows nothing to compare, and
// another host of the same site (a phone sent to "m.") is another page of
// that site.
bool viewDiffers(const ViewFields &browser, const ViewFields &view);

// Fetches an address as each view of a setup, side by side: the views'
// requests share the slot of the address at its host. When the browser
// fails, the others are let go. When a view differs from the browser, the
// browser view is fetched once more, to tell a page that changes at every
// request from one that shows each visitor its own. The result is the
// browser's, with the other views' answers in its views, and the browser's
// second answer last, when there is one.
class ViewsFetch final : public FetchJob, private FetchGate
{
    Q_OBJECT
public:
    ViewsFetch(FetchJobFactory makeJob, FetchRequest browser, ViewSetup setup, QObject *parent = nullptr);
    ~ViewsFetch() override;

    void setGate(FetchGate *gate) override { m_gate = gate; }
    void start() override;
    void abort() override;
    void proceed() override;
    void makeRoom() override;
    qint64 idleMs() const override;

private:
    struct Part final
    {
        View view;
        std::unique_ptr<FetchJob> job;
        std::optional<FetchResult> result;
    };

    // FetchGate, for the parts
    bool enter(FetchJob &job, const HostKey &host) override;
    void leave(FetchJob &job, const HostKey &host) override;
    bool mayGrow(FetchJob &job, qint64 bytes) override;

    void launch(View view);
    void partFinished();
    void settle();
    void finish();
    void admitPending();

    const FetchJobFactory m_makeJob;
    const FetchRequest m_browser;
    const ViewSetup m_setup;
    FetchGate *m_gate = nullptr;
    std::vector<Part> m_parts;
    bool m_rechecking = false;
    bool m_ended = false;
    bool m_settleQueued = false;

    QHash<HostKey, int> m_inside; // parts in each host
    HostKey m_waitingAt; // the host the parts in m_waiters wait to enter
    QList<FetchJob *> m_waiters;
    QList<std::pair<FetchJob *, HostKey>> m_pending; // to ask for once the wait is over
};

// Makes the fetches of the views that setup() gives when each is made: a
// single fetch from makeJob when it holds the browser alone.
FetchJobFactory viewFetchers(FetchJobFactory makeJob, std::function<ViewSetup()> setup);

} // namespace mirelo
