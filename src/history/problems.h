#pragma once

#include "batchengine.h"
#include "problemcodes.h"
#include "watchwords.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

// The texts of an earlier query that was answered.
struct FetchedTexts final
{
    QString title;
    QString keywords;
    QString description;
    QString finalUrl;
};

// What the history holds of an address's earlier query.
struct PreviousRecord final
{
    QString title;
    QString keywords;
    QString description;
    int status = 0; // 0 when there was no answer
    QString finalUrl;
    QString error;  // empty when the fetch succeeded
    QDateTime when; // when it was queried, UTC
    QStringList problems;    // the codes it was given, in the order of problemTable()
    QStringList scriptHosts; // the hosts of the page's external scripts, sorted
    // When this query failed: the latest earlier one that was answered, if
    // any. Its texts are what a page's texts are compared with, so that a
    // failure between two batches hides no change.
    std::optional<FetchedTexts> lastFetched = std::nullopt;
};

// A field's text as a reader sees it, for comparing: character references
// decoded, every run of white space one space, none at the ends.
QString comparableText(const QString &text);


// What is wrong with one queried address, and what changed since its
// previous record.
struct EntryVerdict final
{
    QStringList problems; // in the order of problemTable()
    QStringList changed; // title, keywords, description, status, final_host
    std::optional<PreviousRecord> previous;
};

// The key under which the history finds an address again: the address as
// the batch fetches it ("http://" added), its scheme and host lower-cased
// (the host in its ASCII form), the rest as typed.
QString historyKey(const QString &address);
// historyKey() of an address as the batch fetches it (entryAddress()),
// made without parsing it as a URL: nullopt for an address that is not
// plain ASCII with a plain host name or IPv4 address.
std::optional<QString> plainHistoryKey(const QString &fetched);

// The host of a URL as compared: ASCII (punycode) form, lower case.
QString comparableHost(const QString &url);

// True when the final URL is on another site than the address: another
// registrable domain (sitedomain.h), so that "http://example.com" ending on
// "https://www.example.com/" or "m.example.com" stays at home. A change of
// scheme or port is not one.
bool isOffsiteRedirect(const QString &address, const QString &finalUrl);

// The problems of a report. With history, previous is the latest earlier
// record of the address, or nullopt for a new one; without history
// (consulted false) neither "new" nor "changed" can be said.
EntryVerdict judgeEntry(const BatchEntryReport &report, const std::optional<PreviousRecord> &previous,
                        bool consulted, const QStringList &watchWords);

// The verdict as the keys of a JSON line: problems and changed (lists of
// names) and previous ({title, keywords, description, status, final_url,
// when}, or null).
QJsonObject verdictJson(const EntryVerdict &verdict);

} // namespace mirelo
