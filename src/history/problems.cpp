#include "problems.h"

#include "batchtext.h"
#include "charrefs.h"
#include "sitedomain.h"
#include "wordmatcher.h"

#include <QJsonArray>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// A watch word in a field as a reader sees it: "&#36172;&#22330;" is 赌场.
bool holdsWatchWord(const PageInfo &info, const WordMatcher &words)
{
    for (const QString *field : {&info.title, &info.keywords, &info.description}) {
        if (!words.find(decodeCharacterReferences(*field)).isEmpty())
            return true;
    }
    return false;
}

// In what the browser or any other view was shown.
bool holdsWatchWord(const BatchEntryReport &report, const QStringList &watchWords)
{
    const WordMatcher words(watchWords);
    if (words.isEmpty())
        return false;
    if (holdsWatchWord(report.info, words))
        return true;
    return std::any_of(report.views.cbegin(), report.views.cend(),
                       [&](const ViewReport &view) { return holdsWatchWord(view.info, words); });
}

// The page's external script hosts that its previous record did not have.
// A record that holds none tells nothing: it may predate their recording.
QStringList newScriptHosts(const BatchEntryReport &report, const std::optional<PreviousRecord> &previous)
{
    QStringList added;
    if (!previous || previous->scriptHosts.isEmpty())
        return added;
    for (const QString &host : report.signs.scriptHosts) {
        if (!previous->scriptHosts.contains(host))
            added << host;
    }
    return added;
}

bool sameText(const QString &now, const QString &before)
{
    return now == before || comparableText(now) == comparableText(before);
}

QStringList changedFields(const BatchEntryReport &report, const PreviousRecord &previous, bool newScriptHost)
{
    QStringList changed;
    // A failure has nothing to compare but its missing answer; an answer is
    // compared with the latest one before it.
    std::optional<FetchedTexts> before = previous.lastFetched;
    if (previous.error.isEmpty())
        before = FetchedTexts{previous.title, previous.keywords, previous.description, previous.finalUrl};
    const bool bothAnswered = report.error.isEmpty() && before;
    if (bothAnswered) {
        if (!sameText(report.info.title, before->title))
            changed << u"title"_s;
        if (!sameText(report.info.keywords, before->keywords))
            changed << u"keywords"_s;
        if (!sameText(report.info.description, before->description))
            changed << u"description"_s;
    }
    if (report.status != previous.status)
        changed << u"status"_s;
    // The same final address, as most are from one batch to the next, has
    // the same host without parsing either.
    if (bothAnswered && report.finalUrl != before->finalUrl
        && comparableHost(report.finalUrl) != comparableHost(before->finalUrl))
        changed << u"final_host"_s;
    if (newScriptHost)
        changed << u"script_hosts"_s;
    return changed;
}

} // namespace

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A decimal number from 0 to max, written without leading zeros.
bool isPlainNumber(QStringView text, int max)
{
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == u'0'))
        return false;
    int value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c.unicode()))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= max;
}

// Four numbers from 0 to 255, as QUrl writes an IPv4 address.
bool isPlainIpv4(QStringView host)
{
    int dots = 0;
    qsizetype partStart = 0;
    for (qsizetype at = 0; at <= host.size(); ++at) {
        if (at < host.size() && host[at] != u'.')
            continue;
        const QStringView part = host.sliced(partStart, at - partStart);
        if (part.size() > 3 || !isPlainNumber(part, 255))
            return false;
        if (at < host.size() && ++dots > 3)
            return false;
        partStart = at + 1;
    }
    return dots == 3;
}

// A host name QUrl takes as it is, but for its case: labels of ASCII
// letters, digits and inner hyphens, none of them punycode, the first
// beginning with a letter (QUrl reads some names of digits as IPv4
// addresses), no empty label and no final dot.
bool isPlainHostName(QStringView host)
{
    if (host.isEmpty() || host.size() > 253 || !isAsciiLetter(host.front().unicode()))
        return false;
    qsizetype labelStart = 0;
    for (qsizetype at = 0; at <= host.size(); ++at) {
        const char16_t c = at < host.size() ? host[at].unicode() : u'.';
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == u'-')
            continue;
        if (c != u'.')
            return false;
        const QStringView label = host.sliced(labelStart, at - labelStart);
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-'
            || (label.size() > 3 && label[2] == u'-' && label[3] == u'-'))
            return false;
        labelStart = at + 1;
    }
    return true;
}

// Characters QUrl keeps as they are in a path, query or fragment: the
// unreserved ones, the sub-delimiters, ':', '@', '/' and '?'.
bool isPlainUrlChar(char16_t c)
{
    switch (c) {
    case u'-': case u'.': case u'_': case u'~':
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
    case u':': case u'@': case u'/': case u'?':
        return true;
    default:
        return isAsciiLetter(c) || isAsciiDigit(c);
    }
}

// Where "://" begins in an address that begins "http://" or "https://", in
// any case; -1 for another. Read by hand: asked for every address listed.
qsizetype httpSchemeEnd(QStringView address)
{
    const auto is = [address](qsizetype at, char16_t lower) {
        return at < address.size() && (address[at].unicode() | 0x20) == lower;
    };
    if (!is(0, u'h') || !is(1, u't') || !is(2, u't') || !is(3, u'p'))
        return -1;
    const qsizetype end = is(4, u's') ? 5 : 4;
    if (address.size() < end + 3 || address[end] != u':' || address[end + 1] != u'/' || address[end + 2] != u'/')
        return -1;
    return end;
}

} // namespace

QString comparableText(const QString &text)
{
    if (!text.contains(u'&'))
        return text.simplified();
    return decodeCharacterReferences(text).simplified();
}

std::optional<QString> plainHistoryKey(const QString &fetched)
{
    const qsizetype schemeEnd = httpSchemeEnd(fetched);
    if (schemeEnd < 0)
        return std::nullopt;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < fetched.size()) {
        const QChar c = fetched[authorityEnd];
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        ++authorityEnd;
    }
    const QStringView authority = QStringView(fetched).sliced(authorityStart, authorityEnd - authorityStart);
    const qsizetype colon = authority.indexOf(u':');
    const QStringView host = colon < 0 ? authority : authority.first(colon);
    if (colon >= 0 && !isPlainNumber(authority.sliced(colon + 1), 65535))
        return std::nullopt;
    if (!isPlainHostName(host) && !isPlainIpv4(host))
        return std::nullopt;
    bool fragment = false;
    for (qsizetype at = authorityEnd; at < fetched.size(); ++at) {
        const char16_t c = fetched[at].unicode();
        if (c == u'#' && !fragment)
            fragment = true;
        else if (!isPlainUrlChar(c))
            return std::nullopt;
    }
    // Shares the address's text unless a letter is to be lowered.
    QString key = fetched;
    for (qsizetype at = 0; at < authorityEnd; ++at) {
        if (const char16_t c = fetched[at].unicode(); c >= u'A' && c <= u'Z')
            key[at] = QChar(c + (u'a' - u'A'));
    }
    return key;
}

QString historyKey(const QString &address)
{
    const QString fetched = entryAddress(address);
    // Most addresses are plain: QUrl would give them back as they are, but
    // for the case of their scheme and host, at many times the cost.
    if (std::optional<QString> key = plainHistoryKey(fetched))
        return *std::move(key);
    QUrl url(fetched, QUrl::StrictMode);
    // Asked twice per address: the host is lowered from this one parse.
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (!url.isValid() || host.isEmpty())
        return fetched;
    url.setHost(host);
    return url.toString(QUrl::FullyEncoded);
}

QString comparableHost(const QString &url)
{
    return QUrl(url).host(QUrl::EncodeUnicode).toLower();
}

bool isOffsiteRedirect(const QString &address, const QString &finalUrl)
{
    // Most pages end where they were asked for: no host to parse then.
    if (address == finalUrl)
        return false;
    const QUrl from(address);
    const QUrl to(finalUrl);
    if (from.host().isEmpty() || to.host().isEmpty())
        return false;
    return !isSameSite(from, to);
}

EntryVerdict judgeEntry(const BatchEntryReport &report, const std::optional<PreviousRecord> &previous,
                        bool consulted, const QStringList &watchWords)
{
    EntryVerdict verdict;
    verdict.previous = previous;
    QStringList &codes = verdict.problems;
    const bool failed = !report.error.isEmpty();
    if (consulted && !previous)
        codes << problem::New;
    if (failed)
        codes << problem::Failed;
    if (report.status >= 400)
        codes << problem::HttpError;
    if (!failed && isOffsiteRedirect(report.address, report.finalUrl))
        codes << problem::OffsiteRedirect;
    if (report.info.title == NotFoundText)
        codes << problem::NoTitle;
    if (report.info.keywords == NotFoundText)
        codes << problem::NoKeywords;
    if (report.info.description == NotFoundText)
        codes << problem::NoDescription;
    if (!failed && holdsWatchWord(report, watchWords))
        codes << problem::WatchWord;
    if (!failed && isCloaked(report))
        codes << problem::Cloaked;
    const bool newScriptHost = !failed && !newScriptHosts(report, previous).isEmpty();
    if (!failed && (report.signs.redirectCount > 0 || newScriptHost))
        codes << problem::ScriptRedirect;
    if (!failed && report.signs.spamLinkCount > 0)
        codes << problem::SpamLinks;
    if (previous) {
        verdict.changed = changedFields(report, *previous, newScriptHost);
        if (!verdict.changed.isEmpty())
            codes << problem::Changed;
    }
    codes = bySeverity(codes);
    return verdict;
}

QJsonObject verdictJson(const EntryVerdict &verdict)
{
    QJsonValue previous(QJsonValue::Null);
    if (const std::optional<PreviousRecord> &record = verdict.previous) {
        const auto orNull = [](const auto &value, bool present) {
            return present ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
        };
        previous = QJsonObject{
            {u"title"_s, record->title},
            {u"keywords"_s, record->keywords},
            {u"description"_s, record->description},
            {u"status"_s, orNull(record->status, record->status != 0)},
            {u"final_url"_s, orNull(record->finalUrl, !record->finalUrl.isEmpty())},
            {u"when"_s, record->when.toString(Qt::ISODateWithMs)},
        };
    }
    return {
        {u"problems"_s, QJsonArray::fromStringList(verdict.problems)},
        {u"changed"_s, QJsonArray::fromStringList(verdict.changed)},
        {u"previous"_s, previous},
    };
}

} // namespace mirelo
