#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

namespace mirelo {

class WordMatcher;

// A redirect that the page itself makes to another site.
struct SignRedirect final
{
    enum class Kind {
        MetaRefresh, // <meta http-equiv="refresh" content="0;url=...">
        Script,      // location = "...", location.replace("...") and the like
    };
    Kind kind = Kind::MetaRefresh;
    QString target;  // resolved against the page's address
    QString excerpt; // the markup or script that makes it, cut short

    friend bool operator==(const SignRedirect &, const SignRedirect &) = default;
};

// A link to another site that a hijacker would plant: its text holds a
// watch word, or an element hides it.
struct SpamLink final
{
    QString url;    // resolved against the page's address
    QString text;   // as a reader sees it, cut short
    QString word;   // the watch word in its text; empty when none
    QString hiding; // how it is hidden: "display:none", "text-indent:-9999px", "hidden"...; empty when visible

    friend bool operator==(const SpamLink &, const SpamLink &) = default;
};

// What one reading of a page finds of a hijack. Each list is kept short;
// the counts go on past it.
struct PageSigns final
{
    // A report waits for its turn with its signs: each page's few kilobytes
    // at most, whatever the page holds.
    static constexpr qsizetype MaxRedirects = 4;
    static constexpr qsizetype MaxScriptHosts = 32;
    static constexpr qsizetype MaxSpamLinks = 8;

    QList<SignRedirect> redirects; // the first MaxRedirects, in page order
    qsizetype redirectCount = 0;
    // The hosts of the page's external scripts on other sites (ASCII, lower
    // case), sorted and unique: the first MaxScriptHosts the page names.
    QStringList scriptHosts;
    qsizetype scriptHostsLeftOut = 0; // scripts whose host did not fit
    QList<SpamLink> spamLinks; // the first MaxSpamLinks, in page order
    qsizetype spamLinkCount = 0;

    bool isEmpty() const { return redirectCount == 0 && scriptHosts.isEmpty() && spamLinkCount == 0; }
    friend bool operator==(const PageSigns &, const PageSigns &) = default;
};

// Reads a decoded page (in its original case) in one pass, from left to
// right, without running anything: the meta refreshes and script redirects
// to other sites, the hosts of external scripts on other sites, and the
// links to other sites that are hidden by an inline style or whose text
// holds a watch word. Addresses are resolved against the page's final
// address (or its <base href>), and "another site" is another registrable
// domain. The time is linear in the page's length and the memory bounded
// whatever the page holds: a million links, a megabyte of script, elements
// nested without end.
PageSigns readPageSigns(QStringView page, const QUrl &pageUrl, const QStringList &watchWords);
PageSigns readPageSigns(QStringView page, const QUrl &pageUrl, const WordMatcher &watchWords);

} // namespace mirelo
