#include "problems.h"

#include "batchtext.h"

#include <QJsonArray>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

bool holdsWatchWord(const PageInfo &info, const QStringList &watchWords)
{
    for (const QString &word : watchWords) {
        for (const QString *field : {&info.title, &info.keywords, &info.description}) {
            if (field->contains(word, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

QStringList changedFields(const BatchEntryReport &report, const PreviousRecord &previous)
{
    QStringList changed;
    // A failure has nothing to compare but its missing answer.
    const bool bothAnswered = report.error.isEmpty() && previous.error.isEmpty();
    if (bothAnswered) {
        if (report.info.title != previous.title)
            changed << u"title"_s;
        if (report.info.keywords != previous.keywords)
            changed << u"keywords"_s;
        if (report.info.description != previous.description)
            changed << u"description"_s;
    }
    if (report.status != previous.status)
        changed << u"status"_s;
    // The same final address, as most are from one batch to the next, has
    // the same host without parsing either.
    if (bothAnswered && report.finalUrl != previous.finalUrl
        && comparableHost(report.finalUrl) != comparableHost(previous.finalUrl))
        changed << u"final_host"_s;
    return changed;
}

} // namespace

QStringList problemCodes()
{
    return {problem::New,     problem::Failed,        problem::HttpError, problem::OffsiteRedirect, problem::NoTitle,
            problem::NoKeywords, problem::NoDescription, problem::WatchWord, problem::Changed};
}

QString historyKey(const QString &address)
{
    const QString fetched = entryAddress(address);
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
    const QString from = comparableHost(address);
    const QString to = comparableHost(finalUrl);
    if (from.isEmpty() || to.isEmpty())
        return false;
    return to != from && to != u"www."_s + from && u"www."_s + to != from;
}

QStringList parseWatchWords(const QString &list)
{
    QStringList words;
    for (QString word : QString(list).replace(u'\uFF0C', u',').split(u',')) {
        word = word.trimmed();
        if (!word.isEmpty())
            words << word;
    }
    return words;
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
    if (!failed && holdsWatchWord(report.info, watchWords))
        codes << problem::WatchWord;
    if (previous) {
        verdict.changed = changedFields(report, *previous);
        if (!verdict.changed.isEmpty())
            codes << problem::Changed;
    }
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
