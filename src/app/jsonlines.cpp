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

} // namespace

QByteArray jsonLine(const BatchEntryReport &report, const QJsonObject &extra)
{
    QJsonArray redirects;
    for (const Redirect &redirect : report.redirects)
        redirects.append(QJsonObject{{u"status"_s, redirect.status}, {u"url"_s, redirect.url.toString()}});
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
        {u"redirects"_s, redirects},
        {u"content_type"_s, orNull(QString::fromLatin1(report.contentType))},
        {u"bytes"_s, report.bytes},
        {u"truncated"_s, report.truncated},
        {u"attempts"_s, report.attempts},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace mirelo
