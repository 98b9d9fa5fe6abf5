/*
 * Builds one compact JSON line per queried address from a BatchEntryReport. jsonLine lays out the
 * fixed keys, signsJson adds the hijack signs, and the extra keys are merged in. wholeCharacters
 * then walks the whole object so that no lone surrogate reaches the output. Empty texts are
 * written as null rather than as an empty string.
 */
#include "jsonlines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The text with U+FFFD for each surrogate without its pair, which
// QJsonDocument would write as a lone "\ud800" escape that strict parsers
// reject: the line stays valid UTF-8 throughout.
QString wholeCharacters(QString text)
{
    // Fast path: text with no lone surrogate is returned untouched.
    if (QStringView(text).isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QJsonValue wholeCharacters(const QJsonValue &value)
{
    if (value.isString())
        return wholeCharacters(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(wholeCharacters(item));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject from = value.toObject();
        for (auto it = from.begin(); it != from.end(); ++it)
            object.insert(wholeCharacters(it.key()), wholeCharacters(it.value()));
        return object;
    }
    return value;
}

// The page's hijack signs, only those it has; null when it has none.
QJsonValue signsJson(const PageSigns &signs)
{
    if (signs.isEmpty())
        return QJsonValue::Null;
    QJsonObject object;
    if (signs.redirectCount > 0) {
        QJsonArray redirects;
        for (const SignRedirect &redirect : signs.redirects) {
            // Any kind other than a meta refresh is written as "script".
            const QString kind = redirect.kind == SignRedirect::Kind::MetaRefresh ? u"meta_refresh"_s : u"script"_s;
            redirects.append(QJsonObject{{u"kind"_s, kind}, {u"url"_s, redirect.target}, {u"excerpt"_s, redirect.excerpt}});
        }
        object.insert(u"redirects"_s, redirects);
        // Only some redirects are listed; with a count of 5 and 3 listed, more_redirects is 2.
        if (signs.redirectCount > signs.redirects.size())
            object.insert(u"more_redirects"_s, signs.redirectCount - signs.redirects.size());
    }
    if (!signs.scriptHosts.isEmpty())
        object.insert(u"script_hosts"_s, QJsonArray::fromStringList(signs.scriptHosts));
    // The count of script hosts left out of the list is written only when it is above zero.
    if (signs.scriptHostsLeftOut > 0)
        object.insert(u"more_scripts"_s, signs.scriptHostsLeftOut);
    if (signs.spamLinkCount > 0) {
        QJsonArray links;
        for (const SpamLink &link : signs.spamLinks) {
            // A link with no matched word or hiding gets null in that field.
            links.append(QJsonObject{{u"url"_s, link.url}, {u"text"_s, link.text}, {u"word"_s, orNull(link.word)},
                                     {u"hidden"_s, orNull(link.hiding)}});
        }
        object.insert(u"spam_links"_s, links);
        if (signs.spamLinkCount > signs.spamLinks.size())
            object.insert(u"more_spam_links"_s, signs.spamLinkCount - signs.spamLinks.size());
    }
    return object;
}

} // namespace

// redirects lists each hop's status and address in the order the report holds them.
QByteArray jsonLine(const BatchEntryReport &report, const QJsonObject &extra)
{
    QJsonArray redirects;
    for (const Redirect &redirect : report.redirects)
        redirects.append(QJsonObject{{u"status"_s, redirect.status}, {u"url"_s, redirect.url.toString()}});
    // A status of 0 is written as null, and charset is null whenever there is an error; encoding
    // and content type are read as Latin-1 bytes.
    QJsonObject object{
        {u"address"_s, report.address},
        {u"title"_s, report.info.title},
        {u"keywords"_s, report.info.keywords},
        {u"description"_s, report.info.description},
        {u"status"_s, report.status ? QJsonValue(report.status) : QJsonValue(QJsonValue::Null)},
        {u"final_url"_s, orNull(report.finalUrl)},
        {u"charset"_s, report.error.isEmpty() ? QJsonValue(report.charset) : QJsonValue(QJsonValue::Null)},
        {u"encoding"_s, orNull(QString::fromLatin1(report.encoding))},
        {u"ms"_s, report.elapsedMs},
        {u"error"_s, orNull(report.error)},
        {u"failure"_s, orNull(failureKindCode(report.failure))},
        {u"redirects"_s, redirects},
        {u"content_type"_s, orNull(QString::fromLatin1(report.contentType))},
        {u"bytes"_s, report.bytes},
        {u"truncated"_s, report.truncated},
        {u"attempts"_s, report.attempts},
        {u"signs"_s, signsJson(report.signs)},
        {u"views"_s, viewsJson(report)},
    };
    // An extra key with the same name as a report key replaces the report's value.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    // Cleaning comes after the merge so that extra values are covered too; the compact form keeps
    // the object on one line before the line feed.
    return QJsonDocument(wholeCharacters(object).toObject()).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace mirelo
