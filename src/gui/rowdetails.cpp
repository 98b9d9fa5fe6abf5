/*
 * Turns one result row into the HTML of the details pane. failureText gives the failure line, and
 * findWatchWord finds where a watch word stands. rowDetailsHtml first builds a table of facts:
 * status, final address, redirect chain, problems, watch-word places and changed fields. It then
 * adds a second table with each field's previous text beside its current one. The helpers in the
 * anonymous namespace expect their HTML arguments to be escaped already and add only markup.
 */
#include "rowdetails.h"

#include "charrefs.h"
#include "problemcodes.h"
#include "wordmatcher.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// One padded cell; %1 is inserted as given, so callers pass text they have already escaped.
const QString Cell = u"<td style=\"padding:2px 8px\">%1</td>"_s;

QString factLine(const QString &name, const QString &html)
{
    // The name goes in bold unescaped, so it must be a fixed label or already escaped, as
    // watchWordLines makes it.
    return u"<tr>"_s + Cell.arg(u"<b>"_s + name + u"</b>"_s) + Cell.arg(html) + u"</tr>"_s;
}

// One line of the fields: the previous text beside the current one, the
// part that changed marked in both.
QString fieldLine(const QString &name, const std::optional<QString> &before, const QString &after)
{
    QString line = u"<tr>"_s + Cell.arg(u"<b>"_s + name + u"</b>"_s);
    if (!before) {
        // With no previous record the earlier column shows a dash and the current text is only
        // escaped.
        line += Cell.arg(u"—"_s) + Cell.arg(after.toHtmlEscaped());
    } else {
        // One difference of the two texts marks both sides, so the same changed part shows in the
        // earlier and the current column.
        const TextDifference difference = textDifference(*before, after);
        line += Cell.arg(markedDifference(*before, difference)) + Cell.arg(markedDifference(after, difference));
    }
    return line + u"</tr>"_s;
}

QString redirectChain(const ResultRow &row)
{
    // Each redirect is its status and URL, and the last step is the row's own status with its
    // final URL. One 301 before a 200 gives "301 <first URL><br>→ 200 <final URL>".
    QStringList steps;
    for (const Redirect &redirect : row.redirects)
        steps << u"%1 %2"_s.arg(redirect.status).arg(redirect.url.toString().toHtmlEscaped());
    steps << u"%1 %2"_s.arg(row.report.status).arg(row.finalUrl.toHtmlEscaped());
    return steps.join(u"<br>→ "_s);
}

QString watchWordLines(const ResultRow &row, const QStringList &words)
{
    // Pointers to the three fields, each with its label, so the loop reads them without copying.
    const std::pair<QString, const QString *> fields[] = {
        {u"标题"_s, &row.report.title},
        {u"关键词"_s, &row.report.keywords},
        {u"描述"_s, &row.report.description},
    };
    QString html;
    for (const auto &[name, field] : fields) {
        const WatchWordPlace place = findWatchWord(*field, words);
        // An empty word means this field holds none of the watch words.
        if (place.word.isEmpty())
            continue;
        // The three parts are cut from the decoded text, because at and length index into it
        // rather than into the raw field. Each part is escaped on its own so that only the span
        // stays markup.
        const QString marked = place.text.left(place.at).toHtmlEscaped()
                               + u"<span style=\"background-color:#ff9f9f\">"_s
                               + place.text.mid(place.at, place.length).toHtmlEscaped() + u"</span>"_s
                               + place.text.mid(place.at + place.length).toHtmlEscaped();
        html += factLine(u"关注词“%1”在%2"_s.arg(place.word.toHtmlEscaped(), name), marked);
    }
    return html;
}

} // namespace

QString failureText(const ResultRow &row)
{
    // Without a failure kind the error is returned as is: empty for a fetch that succeeded, or the
    // stored words alone.
    if (row.failure == FailureKind::None)
        return row.error;
    return u"%1（%2）"_s.arg(failureKindName(row.failure), row.error);
}

WatchWordPlace findWatchWord(const QString &field, const QStringList &words)
{
    WatchWordPlace place;
    const WordMatcher matcher(words);
    // With no watch words the default place is returned, and its empty word means none.
    if (matcher.isEmpty())
        return place;
    // Character references are decoded first, so a word written as references in the page is found
    // as the matcher found it.
    place.text = decodeCharacterReferences(field);
    place.word = matcher.find(place.text);
    if (place.word.isEmpty())
        return place;
    // The matcher names the word; find where it begins, compared as it compares.
    const qsizetype length = place.word.size();
    // Every start where the word fits is tried: a 3-unit word in a 10-unit text tries at = 0 to 7,
    // and the first match sets at and length.
    for (qsizetype at = 0; at + length <= place.text.size(); ++at) {
        qsizetype i = 0;
        while (i < length && WordMatcher::fold(place.text[at + i].unicode()) == WordMatcher::fold(place.word[i].unicode()))
            ++i;
        if (i == length) {
            place.at = at;
            place.length = length;
            return place;
        }
    }
    // The scan found no place for the word the matcher named, so the word is cleared and callers
    // see none.
    place.word.clear();
    return place;
}

QString rowDetailsHtml(const ResultRow &row, const QStringList &watchWords)
{
    QString html = u"<p><b>%1</b></p><table>"_s.arg(row.report.address.toHtmlEscaped());
    const QString failure = failureText(row);
    // A non-empty failure text marks the fetch as failed; otherwise the HTTP status number is
    // shown.
    if (!failure.isEmpty())
        html += factLine(u"状态"_s, u"打不开："_s + failure.toHtmlEscaped());
    else
        html += factLine(u"状态"_s, QString::number(row.report.status));
    if (!row.finalUrl.isEmpty())
        html += factLine(u"最终网址"_s, row.finalUrl.toHtmlEscaped());
    if (!row.redirects.isEmpty())
        html += factLine(u"跳转经过"_s, redirectChain(row));
    // The problem codes come in order of severity, so their names are listed most severe first.
    const QStringList codes = bySeverity(row.report.problems);
    if (!codes.isEmpty()) {
        QStringList names;
        for (const QString &code : codes)
            names << problemName(code);
        html += factLine(u"问题"_s, names.join(u"、"_s).toHtmlEscaped());
    }
    // Watch-word lines are added only when the watch-word problem was found for this row.
    if (codes.contains(problem::WatchWord))
        html += watchWordLines(row, watchWords);
    if (!row.report.changed.isEmpty()) {
        QStringList fields;
        for (const QString &field : row.report.changed)
            fields << changedText(field);
        // Escaped after joining, because the field names and the suffix are plain text.
        html += factLine(u"与上次相比"_s, QString(fields.join(u"、"_s) + u"有变化"_s).toHtmlEscaped());
    }
    html += u"</table>"_s;

    const std::optional<PreviousRecord> &previous = row.previous;
    // The member pointer picks the same field from the previous record; with no record it yields
    // nullopt, and fieldLine shows a dash.
    const auto before = [&previous](const QString PreviousRecord::*field) {
        return previous ? std::optional<QString>((*previous).*field) : std::nullopt;
    };
    // The previous query time is shown in local time, and nothing is shown when there is no
    // record.
    const QString when = previous ? u" "_s + previous->when.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) : QString();
    html += u"<table><tr><td></td><td style=\"padding:2px 8px\"><b>上次</b>%1</td>"
            u"<td style=\"padding:2px 8px\"><b>本次</b></td></tr>"_s.arg(when);
    html += fieldLine(u"标题"_s, before(&PreviousRecord::title), row.report.title);
    html += fieldLine(u"关键词"_s, before(&PreviousRecord::keywords), row.report.keywords);
    html += fieldLine(u"描述"_s, before(&PreviousRecord::description), row.report.description);
    return html + u"</table>"_s;
}

} // namespace mirelo
